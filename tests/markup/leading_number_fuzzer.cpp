// Arbitrary texts through the number reading and writing: no crash, no NaN,
// written numbers read back, and a spinner step moves by exactly one step.
#include <QLocale>
#include <QString>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "markup/leading_number.h"
#include "markup/number_text.h"
#include "markup/spinner_rule.h"

using namespace tarnwick::markup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const double v = LeadingNumber(text);
    if (std::isnan(v)) std::abort();
    (void)ToSingle(v);

    // Blanks anywhere do not change the reading.
    QString spaced;
    for (QChar c : text) spaced += QLatin1Char(' ') + QString(c);
    if (LeadingNumber(spaced) != v && !(std::isnan(v))) std::abort();

    if (std::isfinite(v) && std::fabs(v) < 1e30) {
        const QString written = PlainNumber(v, QLocale::c());
        const double back = LeadingNumber(written);
        if (std::fabs(back - v) > std::fabs(v) * 1e-14 + DBL_MIN) std::abort();

        for (int bar : {0, 2}) {
            const QString stepped =
                SpinnerRule(bar, text, kMegabyteStep, kMegabyteLimit, QLocale::c());
            if (stepped == text) continue;
            const double moved = LeadingNumber(stepped) - v;
            const double want = bar == 0 ? kMegabyteStep : -kMegabyteStep;
            if (std::fabs(moved - want) > std::fabs(v) * 1e-13 + 1e-9) std::abort();
        }
    }
    return 0;
}
