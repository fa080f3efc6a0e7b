#include "cli/thresholds.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick::cli {

namespace {

bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

double Threshold::megabytes(std::uint64_t totalBytes) const {
    if (unit == Unit::Megabytes) return value;
    return static_cast<double>(totalBytes) / 1048576.0 * value / 100.0;
}

std::optional<Threshold> parseThreshold(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    const std::string number = text.substr(0, i);
    std::string unit = text.substr(i);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (number.empty() || number.find('.') != number.rfind('.') || number == ".")
        return std::nullopt;
    const double v = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    Threshold t;
    t.value = v;
    if (unit == "%") {
        if (v > 100) return std::nullopt;
        t.unit = Threshold::Unit::Percent;
    } else if (unit == "MB") {
        t.unit = Threshold::Unit::Megabytes;
    } else if (unit == "GB") {
        t.unit = Threshold::Unit::Megabytes;
        t.value = v * 1024;
    } else if (unit == "TB") {
        t.unit = Threshold::Unit::Megabytes;
        t.value = v * 1024 * 1024;
    } else {
        return std::nullopt;
    }
    return t;
}

const char* stateName(State s) {
    switch (s) {
        case State::Ok:
            return "OK";
        case State::Warning:
            return "WARNING";
        case State::Critical:
            return "CRITICAL";
        case State::Unknown:
            return "UNKNOWN";
    }
    return "UNKNOWN";
}

double percentFree(std::uint64_t freeBytes, std::uint64_t totalBytes) {
    if (totalBytes == 0) return 0;
    const double percent =
        (static_cast<double>(freeBytes) / static_cast<double>(totalBytes)) * 100.0;
    // Tenths rounded half away from zero on the value's 15 significant digits,
    // as the table shows the percentage (7.45 shows 7.5, not its double's 7.4).
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", percent);  // d.dddddddddddddde+XX
    const std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 14);
    const int kept = std::atoi(buf + 17) + 2;  // digits down to the tenths
    if (kept < 0) return 0;
    if (kept > 14) return percent;
    std::uint64_t tenths = 0;
    for (int i = 0; i < kept; ++i)
        tenths = tenths * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    if (digits[static_cast<std::size_t>(kept)] >= '5') ++tenths;
    return static_cast<double>(tenths) / 10.0;
}

std::uint64_t wholeMegabytes(std::uint64_t bytes) { return bytes / 1048576u; }

bool Thresholds::ignored(const std::string& fileSystem) const {
    for (const std::string& fs : ignoreFs) {
        if (sameText(fs, fileSystem)) return true;
    }
    return false;
}

State Thresholds::judge(std::uint64_t freeBytes, std::uint64_t totalBytes,
                        const std::string& fileSystem) const {
    if (ignored(fileSystem)) return State::Ok;
    const auto below = [&](const std::optional<Threshold>& t) {
        if (!t) return false;
        if (t->unit == Threshold::Unit::Percent) {
            // Single precision, as the mark-up compares.
            return static_cast<float>(t->value) >
                   static_cast<float>(percentFree(freeBytes, totalBytes));
        }
        return static_cast<float>(t->value) > static_cast<float>(wholeMegabytes(freeBytes));
    };
    if (below(critical)) return State::Critical;
    if (below(warning)) return State::Warning;
    return State::Ok;
}

}  // namespace tarnwick::cli
