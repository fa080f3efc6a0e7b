#include "cli/thresholds.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/numbers.h"
#include "platform/drivequery/percent.h"

namespace tarnwick::cli {

namespace {

// The largest threshold in megabytes: no drive holds more than 2^64 bytes.
constexpr double kMostMegabytes = 17592186044416.0;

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
    std::string unit = text.substr(i);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const double megabytesPerUnit = unit == "MB"   ? 1
                                    : unit == "GB" ? 1024
                                    : unit == "TB" ? 1024.0 * 1024
                                                   : 0;
    if (unit != "%" && megabytesPerUnit == 0) return std::nullopt;
    const double most = unit == "%" ? 100 : kMostMegabytes / megabytesPerUnit;
    const auto v = parseDecimalNumber(std::string_view(text).substr(0, i), 0, most);
    if (!v) return std::nullopt;
    Threshold t;
    t.unit = unit == "%" ? Threshold::Unit::Percent : Threshold::Unit::Megabytes;
    t.value = unit == "%" ? *v : *v * megabytesPerUnit;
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
