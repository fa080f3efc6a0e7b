#pragma once
// Reading a number from the front of a text, the one rule used wherever a
// conditions box or a table cell becomes a number. Pure; any thread.

#include <QString>

namespace tarnwick::markup {

// The number at the start of text. Blanks, tabs and line feeds are skipped
// wherever they stand; then an optional sign, digits with at most one "." and
// an optional exponent, or "&H"/"&O" followed by a hexadecimal/octal integer.
// Reading stops at the first character that cannot continue the number; a text
// without a leading number gives 0. A value too large for a double gives +-inf.
[[nodiscard]] double LeadingNumber(const QString& text);

// value in single precision; beyond the float range it becomes +-inf instead
// of an undefined conversion.
[[nodiscard]] float ToSingle(double value);

}  // namespace tarnwick::markup
