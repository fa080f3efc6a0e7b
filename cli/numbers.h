#pragma once
// Numbers as the tool takes them from a command line or a request: plain
// decimal digits only, read the same in every locale, and refused rather
// than clamped or wrapped when they are out of range.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::cli {

// A whole number in decimal digits ("16"), within [low, high]. A leading '-'
// only where low is negative; no '+', spaces, base prefix, exponent or point.
[[nodiscard]] std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t low,
                                                           std::int64_t high);

// A decimal number: digits with at most one point between digits ("30",
// "2.5"), within [low, high]. A leading '-' only where low is negative; no
// '+', spaces, exponent, hexadecimal, "inf" or "nan".
[[nodiscard]] std::optional<double> parseDecimalNumber(std::string_view text, double low,
                                                       double high);

}  // namespace tarnwick::cli
