#include "markup/number_text.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tarnwick::markup {

QString PlainNumber(double value, const QLocale& locale) {
    assert(std::isfinite(value));
    if (!std::isfinite(value)) return QString();

    // d.dddddddddddddde[+-]x: the 15 significant digits and the exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    const std::size_t mantissa = negative ? 1 : 0;
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(mantissa, 1) + sci.substr(mantissa + 2, e - mantissa - 2);
    const int exponent = std::atoi(sci.c_str() + e + 1);

    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return QStringLiteral("0");  // also for -0

    // Digits before the point: exponent + 1 (none or fewer when it is small).
    const int whole = exponent + 1;
    const QString point = locale.decimalPoint();
    QString out = negative ? QStringLiteral("-") : QString();
    if (whole <= 0) {
        out += QLatin1Char('0') + point + QString(-whole, QLatin1Char('0')) +
               QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
    } else if (static_cast<std::size_t>(whole) >= digits.size()) {
        out += QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size())) +
               QString(whole - static_cast<int>(digits.size()), QLatin1Char('0'));
    } else {
        out += QString::fromLatin1(digits.data(), whole) + point +
               QString::fromLatin1(digits.data() + whole,
                                   static_cast<qsizetype>(digits.size()) - whole);
    }
    return out;
}

}  // namespace tarnwick::markup
