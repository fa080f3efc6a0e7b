#pragma once
// Low-space thresholds as the mark-up knows them: a drive is below a
// threshold when the threshold is larger than its free percentage (one
// decimal, as the table shows it) or its free whole megabytes. Drives of an
// ignored file system are never below: CDFS unless told otherwise, as the
// mark-up has it (an optical disc is always full).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/drivequery/error_report.h"

namespace tarnwick::cli {

struct Threshold {
    enum class Unit { Percent, Megabytes };
    Unit unit = Unit::Percent;
    double value = 0;

    // The threshold in megabytes for a drive of totalBytes.
    [[nodiscard]] double megabytes(std::uint64_t totalBytes) const;
};

// "15%", "500MB", "2GB", "1TB" (megabytes of 2^20 bytes, as the table's).
[[nodiscard]] std::optional<Threshold> parseThreshold(const std::string& text);

enum class State { Ok, Warning, Critical, Unknown };
[[nodiscard]] const char* stateName(State s);  // "OK", "WARNING", ...
// "OK", "WARNING", "CRITICAL", "UNKNOWN" in any case, or the plugins' 0 to 3.
[[nodiscard]] std::optional<State> stateNamed(const std::string& name);

// The state of a path that failed, by the kind of failure. A server that
// cannot be reached or read is CRITICAL unless the operator says otherwise;
// UNKNOWN is for the tool's own failures.
struct FailureStates {
    State unreachable = State::Critical;  // refused, no route, no such name
    State refused = State::Critical;      // the logon or the access refused
    State timeout = State::Critical;      // no answer in time
};

inline constexpr const char* kDefaultIgnoredFs = "CDFS";

struct Thresholds {
    std::optional<Threshold> warning;
    std::optional<Threshold> critical;
    std::vector<std::string> ignoreFs{kDefaultIgnoredFs};  // compared without regard to case
    FailureStates failures;

    [[nodiscard]] bool any() const { return warning || critical; }
    [[nodiscard]] bool ignored(const std::string& fileSystem) const;
    // The state of a drive that answered.
    [[nodiscard]] State judge(std::uint64_t freeBytes, std::uint64_t totalBytes,
                              const std::string& fileSystem) const;
    // The state of a path that failed.
    [[nodiscard]] State judge(const drivequery::ErrorReport& error) const;
    // Why the two bounds cannot stand together (a warning below the critical
    // bound, so that WARNING could never be seen); empty when they can.
    [[nodiscard]] std::string orderError() const;
};

// The free percentage with one decimal, as the table rounds it; 0 for a drive
// of no size.
[[nodiscard]] double percentFree(std::uint64_t freeBytes, std::uint64_t totalBytes);
// Whole megabytes, rounded down.
[[nodiscard]] std::uint64_t wholeMegabytes(std::uint64_t bytes);

}  // namespace tarnwick::cli
