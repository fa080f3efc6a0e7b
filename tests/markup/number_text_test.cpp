// Writing numbers back into the conditions boxes.
#include "markup/number_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include "markup/leading_number.h"

namespace tarnwick::markup {
namespace {

struct Case {
    double value;
    const char* point;  // in a locale with "." as decimal symbol
    const char* comma;  // in one with ","
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.point; }

class PlainNumberTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlainNumberTest, WritesShortestPlainForm) {
    const Case& c = GetParam();
    EXPECT_EQ(PlainNumber(c.value, QLocale::c()).toStdString(), c.point);
    EXPECT_EQ(PlainNumber(c.value, QLocale(QLocale::German, QLocale::Germany)).toStdString(),
              c.comma);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PlainNumberTest,
    ::testing::Values(Case{16, "16", "16"}, Case{550, "550", "550"}, Case{12.5, "12.5", "12,5"},
                      Case{0, "0", "0"}, Case{-0.0, "0", "0"}, Case{-20, "-20", "-20"},
                      // No group separators, no exponent.
                      Case{10000, "10000", "10000"}, Case{1234567.25, "1234567.25", "1234567,25"},
                      Case{1e20, "100000000000000000000", "100000000000000000000"},
                      Case{1e-7, "0.0000001", "0,0000001"}, Case{0.05, "0.05", "0,05"},
                      // Rounded to 15 significant digits: no binary noise.
                      Case{0.7 - 1, "-0.3", "-0,3"}, Case{0.1 + 0.2, "0.3", "0,3"},
                      Case{1.0 / 3, "0.333333333333333", "0,333333333333333"},
                      Case{123456789012.345, "123456789012.345", "123456789012,345"},
                      Case{1234567890123456789.0, "1234567890123460000", "1234567890123460000"}));

TEST(PlainNumberTest, MinusSignIsAlwaysTheOneThatReadsBack) {
    // Swedish writes a typographic minus; the box must read back as negative.
    const QString text = PlainNumber(-20, QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(text, QStringLiteral("-20"));
    EXPECT_EQ(LeadingNumber(text), -20);
}

TEST(PlainNumberTest, ReadsBackUnchangedWithAPoint) {
    for (double v : {7.5, 15.0, 9950.0, -37.5, 0.001, 123456789.125})
        EXPECT_EQ(LeadingNumber(PlainNumber(v, QLocale::c())), v) << v;
}

}  // namespace
}  // namespace tarnwick::markup
