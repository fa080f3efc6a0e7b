#pragma once
// The free percentage as the table shows it, one rule for the window and the
// command line: tenths, rounded half away from zero on the value's 15
// significant digits, so that 7.45 rounds as the user reads it and not as its
// nearest double (7.4499...) would.

#include <optional>

namespace tarnwick::drivequery {

struct PercentTenths {
    double percent = 0;             // (free / total) * 100, unrounded
    bool negative = false;          // percent < 0 and rounds to something
    unsigned long long tenths = 0;  // |percent| in tenths, rounded
    // false when |percent| has more than 18 digits before the tenths: tenths
    // then means nothing and percent is all there is.
    bool fits = true;
};

// nullopt when totalBytes is 0 or the ratio is not finite (the table's
// division by zero).
[[nodiscard]] std::optional<PercentTenths> roundPercent(double freeBytes, double totalBytes);

}  // namespace tarnwick::drivequery
