#include "cli/thresholds.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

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

std::optional<State> stateNamed(const std::string& name) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::pair<const char*, State> kStates[] = {{"OK", State::Ok},
                                                            {"WARNING", State::Warning},
                                                            {"CRITICAL", State::Critical},
                                                            {"UNKNOWN", State::Unknown},
                                                            {"0", State::Ok},
                                                            {"1", State::Warning},
                                                            {"2", State::Critical},
                                                            {"3", State::Unknown}};
    for (const auto& [n, s] : kStates) {
        if (upper == n) return s;
    }
    return std::nullopt;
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

State Thresholds::judge(const drivequery::ErrorReport& error) const {
    using drivequery::Cause;
    switch (error.cause) {
        case Cause::NoSuchName:
        case Cause::Refused:
        case Cause::NoRoute:
        case Cause::Unreachable:
            return failures.unreachable;
        case Cause::NoAnswer:
            return failures.timeout;
        case Cause::Denied:
            return failures.refused;
        case Cause::Local:
            return State::Unknown;
        case Cause::NoSuchShare:
        case Cause::Unspecified:
            break;
    }
    // A removable drive without a medium (an empty DVD drive) has no space
    // to judge, as a disc in it would not be judged either.
    if (error.number == drivequery::kDiskNotReady) return State::Ok;
    if (error.number == drivequery::kCantCreateObject) return State::Unknown;
    return State::Critical;
}

std::string Thresholds::orderError() const {
    if (!warning || !critical || warning->unit != critical->unit) return std::string();
    if (warning->value >= critical->value) return std::string();
    const auto shown = [](const Threshold& t) {
        char buf[64];
        if (t.unit == Threshold::Unit::Percent)
            std::snprintf(buf, sizeof buf, "%g%%", t.value);
        else
            std::snprintf(buf, sizeof buf, "%gMB", t.value);
        return std::string(buf);
    };
    return "-w " + shown(*warning) + " is below -c " + shown(*critical) +
           ": a drive goes WARNING when its free space falls below -w and CRITICAL below -c, "
           "so -w must be the larger (for example -w 20% -c 10%)";
}

}  // namespace tarnwick::cli
