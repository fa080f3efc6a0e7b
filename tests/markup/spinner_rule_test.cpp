// The spinners of the conditions dialog.
#include "markup/spinner_rule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace tarnwick::markup {
namespace {

struct Case {
    int bar;
    const char* text;
    bool megabytes;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << (c.megabytes ? "MB " : "% ") << c.bar << " \"" << c.text << "\" -> \"" << c.expected
        << '"';
}

class SpinnerRuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(SpinnerRuleTest, Steps) {
    const Case& c = GetParam();
    const double step = c.megabytes ? kMegabyteStep : kPercentStep;
    const double limit = c.megabytes ? kMegabyteLimit : kPercentLimit;
    EXPECT_EQ(
        SpinnerRule(c.bar, QString::fromLatin1(c.text), step, limit, QLocale::c()).toStdString(),
        c.expected)
        << "bar " << c.bar << " text " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinnerRuleTest,
    ::testing::Values(
        // Percent: step 1, stops at 100 going up and at 0 going down.
        Case{0, "15", false, "16"}, Case{2, "15", false, "14"}, Case{0, "99", false, "100"},
        Case{0, "100", false, "100"}, Case{0, "150", false, "150"}, Case{2, "1", false, "0"},
        Case{2, "0", false, "0"}, Case{0, "99.5", false, "100.5"},
        // The resting value and any other leave the text alone.
        Case{1, "15", false, "15"}, Case{5, "15", false, "15"}, Case{-1, "15", false, "15"},
        // Megabytes: step 50, rises while below 9999.
        Case{0, "500", true, "550"}, Case{2, "500", true, "450"}, Case{0, "9950", true, "10000"},
        Case{0, "10000", true, "10000"}, Case{0, "9999", true, "9999"},
        Case{0, "9998", true, "10048"}, Case{2, "30", true, "-20"}, Case{2, "-20", true, "-20"},
        Case{2, "0", true, "0"},
        // A typed text is stepped from its leading number and rewritten.
        Case{0, "750abc", true, "800"}, Case{2, "750abc", true, "700"}, Case{0, "abc", true, "50"},
        Case{1, "750abc", true, "750abc"}, Case{0, " 1 2", true, "62"},
        Case{0, "12.5", true, "62.5"},
        // Nothing that cannot be written back.
        Case{2, "1e999", true, "1e999"}));

TEST(SpinnerRuleTest, WritesTheLocaleDecimalSymbol) {
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(SpinnerRule(0, QStringLiteral("12.5"), kMegabyteStep, kMegabyteLimit, german),
              QStringLiteral("62,5"));
}

// Holding an arrow: the limits are where the rule stops.
TEST(SpinnerRuleTest, RepeatedStepsStopAtTheLimits) {
    auto run = [](int bar, QString text, double step, double limit, int times) {
        std::vector<std::string> seen;
        for (int i = 0; i < times; ++i) {
            text = SpinnerRule(bar, text, step, limit, QLocale::c());
            seen.push_back(text.toStdString());
        }
        return seen;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(run(0, "98", kPercentStep, kPercentLimit, 4), (V{"99", "100", "100", "100"}));
    EXPECT_EQ(run(2, "2", kPercentStep, kPercentLimit, 4), (V{"1", "0", "0", "0"}));
    EXPECT_EQ(run(0, "9900", kMegabyteStep, kMegabyteLimit, 4),
              (V{"9950", "10000", "10000", "10000"}));
    EXPECT_EQ(run(2, "130", kMegabyteStep, kMegabyteLimit, 4), (V{"80", "30", "-20", "-20"}));
}

}  // namespace
}  // namespace tarnwick::markup
