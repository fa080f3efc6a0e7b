#pragma once
// Writing a number back into a conditions box. Pure; any thread.

#include <QLocale>
#include <QString>

namespace tarnwick::markup {

// value in its shortest plain decimal form (no exponent, no leading blank, no
// group separators), rounded to 15 significant digits so that sums such as
// 0.7 - 1 read "-0.3". The decimal symbol is the locale's; the minus sign is
// always "-" so that the text reads back. value must be finite.
[[nodiscard]] QString PlainNumber(double value, const QLocale& locale = QLocale::system());

}  // namespace tarnwick::markup
