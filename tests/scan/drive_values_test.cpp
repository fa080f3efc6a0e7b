#include "scan/drive_values.h"

#include <gtest/gtest.h>

namespace tarnwick::scan {
namespace {

struct PercentCase {
    double freeBytes;
    double totalBytes;
    const char* decimalPoint;
    const char* expected;
};

TEST(FormatPercentFree, PatternTwoIntegerDigitsOneDecimal) {
    const PercentCase cases[] = {
        {75, 1000, ".", "07.5"},
        {45, 100, ".", "45.0"},
        {100, 100, ".", "100.0"},
        {0, 100, ".", "00.0"},
        {1, 3, ".", "33.3"},
        {2, 3, ".", "66.7"},
        // Halves round away from zero: 0.05 % and 0.25 % as written.
        {5, 10000, ".", "00.1"},
        {25, 10000, ".", "00.3"},
        {745, 10000, ".", "07.5"},
        {9999, 10000, ".", "100.0"},
        // A server that reports more free than total space.
        {300, 100, ".", "300.0"},
        // The locale's decimal symbol.
        {75, 1000, ",", "07,5"},
        // Many terabytes.
        {1.5e13, 2e13, ".", "75.0"},
    };
    for (const auto& c : cases) {
        auto r = FormatPercentFree(c.freeBytes, c.totalBytes, QString::fromLatin1(c.decimalPoint));
        ASSERT_TRUE(r.ok()) << c.expected;
        EXPECT_EQ(r.value().toStdString(), c.expected) << c.freeBytes << "/" << c.totalBytes;
    }
}

TEST(FormatPercentFree, TotalOfZeroIsDivisionByZero) {
    for (double freeBytes : {0.0, 512.0}) {
        auto r = FormatPercentFree(freeBytes, 0, QStringLiteral("."));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "11 Division by zero");
    }
}

TEST(FormatMegabytes, WholeMegabytesRoundedDown) {
    const struct {
        long double bytes;
        const char* expected;
    } cases[] = {
        {0, "0MB"},
        {1048575, "0MB"},
        {1048576, "1MB"},
        {1.5L * 1024 * 1024 * 1024, "1536MB"},
        {20e12L, "19073486MB"},                 // a 20 TB drive
        {9007199254740991.0L, "8589934591MB"},  // 2^53 - 1, the last whole double
        {18e18L, "17166137695312MB"},           // near the top of a 64-bit byte count
        {-1, "-1MB"},                           // used space when free exceeds total
    };
    for (const auto& c : cases) EXPECT_EQ(FormatMegabytes(c.bytes).toStdString(), c.expected);
}

}  // namespace
}  // namespace tarnwick::scan
