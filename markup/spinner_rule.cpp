#include "markup/spinner_rule.h"

#include <cmath>

#include "markup/leading_number.h"
#include "markup/number_text.h"

namespace tarnwick::markup {

QString SpinnerRule(int barValue, const QString& text, double step, double upperLimit,
                    const QLocale& locale) {
    const double x = LeadingNumber(text);
    double next = x;
    if (barValue == 0 && x < upperLimit)
        next = x + step;
    else if (barValue == 2 && x > 0)
        next = x - step;
    else
        return text;
    // A typed 1e999 reads as infinity, which has no plain form: leave it be.
    if (!std::isfinite(next)) return text;
    return PlainNumber(next, locale);
}

}  // namespace tarnwick::markup
