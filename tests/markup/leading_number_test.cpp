// Reading a number from the front of a text.
#include "markup/leading_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>

namespace tarnwick::markup {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    const char16_t* text;
    double expected;
};

// Control and non-ASCII characters escaped, so that test names stay one line.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"';
    for (const char16_t* p = c.text; *p; ++p) {
        if (*p == u'\t')
            *os << "<TAB>";
        else if (*p == u'\n')
            *os << "<LF>";
        else if (*p == u'\r')
            *os << "<CR>";
        else if (*p < 0x20 || *p > 0x7E)
            *os << "<U+" << std::hex << static_cast<unsigned>(*p) << std::dec << '>';
        else
            *os << static_cast<char>(*p);
    }
    *os << "\" -> " << c.expected;
}

class LeadingNumberTest : public ::testing::TestWithParam<Case> {};

TEST_P(LeadingNumberTest, Reads) {
    const Case& c = GetParam();
    EXPECT_EQ(LeadingNumber(QString::fromUtf16(c.text)), c.expected)
        << "text: \"" << QString::fromUtf16(c.text).toStdString() << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingNumberTest,
    ::testing::Values(
        // The texts the table and the conditions boxes hold.
        Case{u"07.5", 7.5}, Case{u"1536MB", 1536}, Case{u"500", 500}, Case{u"100.0", 100},
        Case{u"750abc", 750}, Case{u"abc", 0}, Case{u"", 0},
        // Only "." is a decimal point.
        Case{u"07,5", 7}, Case{u"1.2.3", 1.2}, Case{u".5", 0.5}, Case{u"5.", 5}, Case{u".", 0},
        // Blanks, tabs and line feeds are skipped wherever they stand; a CR is not.
        Case{u"1 2 3", 123}, Case{u" \t\n15.5\n", 15.5}, Case{u"1\t5 . 2 5", 15.25},
        Case{u"1 e 3", 1000}, Case{u"\r5", 0},
        // Signs and exponents.
        Case{u"-20", -20}, Case{u"+7", 7}, Case{u"--5", 0}, Case{u"-", 0}, Case{u"-.5", -0.5},
        Case{u"1e3", 1000}, Case{u"2.5E-1", 0.25}, Case{u"1E+2x", 100}, Case{u"1e", 1},
        Case{u"1e+", 1}, Case{u"1ex5", 1}, Case{u"e5", 0}, Case{u"5e-1MB", 0.5},
        // Hexadecimal and octal integers, either case, no fraction.
        Case{u"&HFF", 255}, Case{u"&hff", 255}, Case{u"&HFFFF", 65535}, Case{u"&H 1 0", 16},
        Case{u"&HFF.5", 255}, Case{u"&O17", 15}, Case{u"&o777", 511}, Case{u"&O8", 0},
        Case{u"&H", 0}, Case{u"&X1", 0}, Case{u"&", 0}, Case{u"1&H1", 1},
        // Digits of other scripts are not digits here.
        Case{u"\uFF11\uFF15", 0},
        // Beyond the double range.
        Case{u"1e400", kInf}, Case{u"-1e400", -kInf}, Case{u"1e-400", 0}));

TEST(ToSingleTest, KeepsValuesInRangeAndSaturatesOutside) {
    EXPECT_EQ(ToSingle(15.0), 15.0f);
    EXPECT_EQ(ToSingle(0.1), 0.1f);
    EXPECT_EQ(ToSingle(FLT_MAX), FLT_MAX);
    EXPECT_EQ(ToSingle(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ToSingle(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ToSingle(kInf), std::numeric_limits<float>::infinity());
    // Single precision is what makes 14.999999999 equal to 15.
    EXPECT_EQ(ToSingle(LeadingNumber(QStringLiteral("14.999999999"))), 15.0f);
}

}  // namespace
}  // namespace tarnwick::markup
