// Where the marked-items list sits in its window's client area.
#include <gtest/gtest.h>

#include <ostream>

#include "markup/frm_marked.h"

namespace tarnwick::markup {
namespace {

struct Case {
    QSize client;
    QRect expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.client.width() << 'x' << c.client.height();
}

class MarkedListGeometryTest : public ::testing::TestWithParam<Case> {};

TEST_P(MarkedListGeometryTest, PlacesTheList) {
    const Case& c = GetParam();
    EXPECT_EQ(MarkedListGeometry(c.client), c.expected)
        << c.client.width() << "x" << c.client.height();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MarkedListGeometryTest,
    ::testing::Values(
        // 6900 x 4830 twips, the first size: 100 twips in, 200 narrower and lower.
        Case{{460, 322}, {7, 7, 447, 309}}, Case{{1000, 700}, {7, 7, 987, 687}},
        Case{{14, 14}, {7, 7, 1, 1}},
        // Below 200 twips in a direction the list has no size there, never a negative one.
        Case{{13, 400}, {7, 7, 0, 387}}, Case{{400, 13}, {7, 7, 387, 0}},
        Case{{0, 0}, {7, 7, 0, 0}}));

}  // namespace
}  // namespace tarnwick::markup
