#include "cli/thresholds.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/drivequery/percent.h"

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
    const auto rounded =
        drivequery::roundPercent(static_cast<double>(freeBytes), static_cast<double>(totalBytes));
    if (!rounded) return 0;
    if (!rounded->fits) return rounded->percent;
    const double v = static_cast<double>(rounded->tenths) / 10.0;
    return rounded->negative ? -v : v;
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
