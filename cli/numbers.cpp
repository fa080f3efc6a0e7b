#include "cli/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tarnwick::cli {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at the start of text.
std::size_t digitsAt(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && isDigit(text[n])) ++n;
    return n;
}

// text without its leading '-' where a negative number may be given;
// nullopt for a sign that is not allowed.
std::optional<std::string_view> withoutSign(std::string_view text, bool negativeAllowed) {
    if (text.empty() || text.front() != '-') return text;
    if (!negativeAllowed) return std::nullopt;
    return text.substr(1);
}

}  // namespace

std::optional<std::int64_t> parseWholeNumber(std::string_view text, std::int64_t low,
                                             std::int64_t high) {
    const auto digits = withoutSign(text, low < 0);
    if (!digits || digits->empty() || digitsAt(*digits) != digits->size()) return std::nullopt;
    std::int64_t value = 0;
    // from_chars reads the sign itself, and refuses what does not fit.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> parseDecimalNumber(std::string_view text, double low, double high) {
    const auto number = withoutSign(text, low < 0);
    if (!number) return std::nullopt;
    const std::size_t whole = digitsAt(*number);
    if (whole == 0) return std::nullopt;
    if (whole < number->size()) {
        // A point and at least one digit after it, and nothing else.
        if ((*number)[whole] != '.') return std::nullopt;
        const std::size_t fraction = digitsAt(number->substr(whole + 1));
        if (fraction == 0 || whole + 1 + fraction != number->size()) return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    if (!(value >= low && value <= high)) return std::nullopt;
    return value;
}

}  // namespace tarnwick::cli
