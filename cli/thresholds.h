#pragma once
// Low-space thresholds as the mark-up knows them: a drive is below a
// threshold when the threshold is larger than its free percentage (one
// decimal, as the table shows it) or its free whole megabytes. Drives of an
// ignored file system are never below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct Thresholds {
    std::optional<Threshold> warning;
    std::optional<Threshold> critical;
    std::vector<std::string> ignoreFs;  // compared without regard to case

    [[nodiscard]] bool any() const { return warning || critical; }
    [[nodiscard]] bool ignored(const std::string& fileSystem) const;
    // The state of a drive that answered.
    [[nodiscard]] State judge(std::uint64_t freeBytes, std::uint64_t totalBytes,
                              const std::string& fileSystem) const;
};

// The free percentage with one decimal, as the table rounds it; 0 for a drive
// of no size.
[[nodiscard]] double percentFree(std::uint64_t freeBytes, std::uint64_t totalBytes);
// Whole megabytes, rounded down.
[[nodiscard]] std::uint64_t wholeMegabytes(std::uint64_t bytes);

}  // namespace tarnwick::cli
