// Numbers as the tool reads them: plain decimal or refused, never clamped.

#include "cli/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "cli/probe_cli.h"
#include "cli/thresholds.h"

namespace tarnwick::cli {
namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

struct WholeCase {
    const char* text;
    std::int64_t low, high;
    std::optional<std::int64_t> value;
};

class WholeNumbers : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumbers, AreDigitsInRangeOrRefused) {
    const WholeCase& c = GetParam();
    EXPECT_EQ(parseWholeNumber(c.text, c.low, c.high), c.value) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeNumbers,
    ::testing::Values(
        WholeCase{"16", 1, 1024, 16}, WholeCase{"1", 1, 1024, 1}, WholeCase{"1024", 1, 1024, 1024},
        WholeCase{"0016", 1, 1024, 16}, WholeCase{"0", 1, 1024, std::nullopt},
        WholeCase{"1025", 1, 1024, std::nullopt}, WholeCase{"", 1, 1024, std::nullopt},
        WholeCase{"-1", 1, 1024, std::nullopt}, WholeCase{"-0", 0, 10, std::nullopt},
        WholeCase{"-3", -5, 5, -3}, WholeCase{"-", -5, 5, std::nullopt},
        WholeCase{"+5", 1, 1024, std::nullopt}, WholeCase{" 5", 1, 1024, std::nullopt},
        WholeCase{"5 ", 1, 1024, std::nullopt}, WholeCase{"5x", 1, 1024, std::nullopt},
        WholeCase{"0x10", 1, 1024, std::nullopt}, WholeCase{"1e1", 1, 1024, std::nullopt},
        WholeCase{"1e300", 1, 1024, std::nullopt}, WholeCase{"2.0", 1, 1024, std::nullopt},
        WholeCase{"nan", 1, 1024, std::nullopt}, WholeCase{"inf", 1, 1024, std::nullopt},
        WholeCase{"9223372036854775807", 0, kMost, kMost},
        // One past what 64 bits hold, and far past it: refused, not wrapped.
        WholeCase{"9223372036854775808", 0, kMost, std::nullopt},
        WholeCase{"99999999999999999999999999", 1, 1024, std::nullopt},
        WholeCase{"65535", 0, 65535, 65535}, WholeCase{"65536", 0, 65535, std::nullopt}));

struct DecimalCase {
    const char* text;
    double low, high;
    std::optional<double> value;
};

class DecimalNumbers : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalNumbers, ArePlainDecimalsInRangeOrRefused) {
    const DecimalCase& c = GetParam();
    EXPECT_EQ(parseDecimalNumber(c.text, c.low, c.high), c.value) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecimalNumbers,
    ::testing::Values(
        DecimalCase{"30", 0.1, 3600, 30}, DecimalCase{"2.5", 0.1, 3600, 2.5},
        DecimalCase{"0.1", 0.1, 3600, 0.1}, DecimalCase{"3600", 0.1, 3600, 3600},
        DecimalCase{"3600.0", 0.1, 3600, 3600}, DecimalCase{"0.05", 0.1, 3600, std::nullopt},
        DecimalCase{"3600.1", 0.1, 3600, std::nullopt}, DecimalCase{"0", 0.1, 3600, std::nullopt},
        DecimalCase{"0", 0, 10, 0.0}, DecimalCase{"-1", 0, 10, std::nullopt},
        DecimalCase{"-1.5", -10, 10, -1.5}, DecimalCase{"+1", 0, 10, std::nullopt},
        DecimalCase{"", 0, 10, std::nullopt}, DecimalCase{".5", 0, 10, std::nullopt},
        DecimalCase{"5.", 0, 10, std::nullopt}, DecimalCase{"1.2.3", 0, 10, std::nullopt},
        DecimalCase{"1,5", 0, 10, std::nullopt}, DecimalCase{"1e1", 0, 100, std::nullopt},
        DecimalCase{"1e12", 0, 3600, std::nullopt}, DecimalCase{"1e300", 0, 3600, std::nullopt},
        DecimalCase{"0x1p3", 0, 10, std::nullopt}, DecimalCase{"nan", 0, 10, std::nullopt},
        DecimalCase{"NaN", 0, 10, std::nullopt}, DecimalCase{"inf", 0, 10, std::nullopt},
        DecimalCase{"-inf", -10, 10, std::nullopt}, DecimalCase{"infinity", 0, 10, std::nullopt},
        DecimalCase{" 5", 0, 10, std::nullopt}, DecimalCase{"5 ", 0, 10, std::nullopt},
        DecimalCase{"5s", 0, 10, std::nullopt},
        // As many digits as one likes, but no more than the range holds, and
        // nothing too large for a double turns into infinity.
        DecimalCase{"0000000000000000000000000000000002.5", 0, 10, 2.5},
        DecimalCase{"1000000000000000000000000000000000000000", 0, 3600, std::nullopt},
        DecimalCase{"1" /* 400 zeros follow */
                    "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000",
                    0, 1e308, std::nullopt}));

#ifndef _WIN32
// The C library's readers take the locale's decimal point, and the tool runs
// in the user's locale; these readers never do.
TEST(Numbers, ThePointIsAPointInEveryLocale) {
    char where[] = "/tmp/numbers-locale-XXXXXX";
    ASSERT_NE(mkdtemp(where), nullptr);
    const std::string dir = where;
    const std::string build =
        "localedef --no-warnings=ascii -f UTF-8 -i de_DE '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    const bool built = std::system(build.c_str()) == 0;
    setenv("LOCPATH", dir.c_str(), 1);
    const bool comma = built && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (comma) {
        EXPECT_EQ(parseDecimalNumber("2.5", 0, 10), 2.5);
        EXPECT_EQ(parseDecimalNumber("2,5", 0, 10), std::nullopt);
        EXPECT_EQ(parseThreshold("7.5%")->value, 7.5);
        const ParsedArgs p = parseArgs({"-t", "2.5", "\\\\a\\C$"});
        ASSERT_TRUE(p.args) << p.error;
        EXPECT_EQ(*p.args->timeoutSeconds, 2.5);
    }
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::system(("rm -rf '" + dir + "'").c_str());
    if (!comma) GTEST_SKIP() << "localedef could not make a locale with a decimal comma";
}
#endif

// Every number an option takes goes through the same rules.
TEST(Numbers, EveryOptionRefusesWhatItCannotHold) {
    struct Case {
        std::vector<std::string> argv;
        bool accepted;
    };
    const std::string hundredsOfDigits(305, '9');
    const Case cases[] = {
        {{"--jobs", "1e300"}, false},
        {{"--jobs", "99999999999999999999"}, false},
        {{"-t", "1e12"}, false},
        {{"-t", "0.05"}, false},
        {{"-w", "7.5%"}, true},
        {{"-w", "100%"}, true},
        {{"-w", "100.5%"}, false},
        {{"-w", "nan%"}, false},
        {{"-w", "inf%"}, false},
        {{"-w", "0x10MB"}, false},
        {{"-c", "1e3MB"}, false},
        {{"-c", "16777216TB"}, true},
        // More than any drive holds, and as a number a double turns into infinity.
        {{"-c", "16777217TB"}, false},
        {{"-c", hundredsOfDigits + "TB"}, false},
        {{"-c", hundredsOfDigits + "MB"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.argv;
        argv.push_back("\\\\a\\C$");
        const ParsedArgs p = parseArgs(argv);
        EXPECT_EQ(p.args.has_value(), c.accepted)
            << c.argv[0] << " " << c.argv[1] << " " << p.error;
    }
}

}  // namespace
}  // namespace tarnwick::cli
