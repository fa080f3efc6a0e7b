// The field splitter of the list's lines, as the window and tarnwick-probe use it.
#include <gtest/gtest.h>

#include <string>

#include "serverlist/list_text.h"

namespace csv = tarnwick::serverlist::CSVread;

TEST(GetField, WorkedResults) {
    struct Case {
        const char* line;
        int n;
        const char* want;
    };
    const Case cases[] = {
        {"a,b,c", 1, "a"},
        {"a,b,c", 2, "b"},
        {"a,b,c", 3, "c"},
        {"a,b,c", 4, "c"},
        {"Server1", 1, "Server1"},
        {"Server1", 2, "Server1"},
        {"", 1, ""},
        {",x", 1, ""},
        {",x", 2, "x"},
        {"a,,b", 2, ""},
        // n below 1: the whole line.
        {"a,b,c", 0, "a,b,c"},
        {"a,b,c", -3, "a,b,c"},
        // Fields keep their spaces; a trailing comma gives an empty last field.
        {" a , b ", 2, " b "},
        {"Server2,", 2, ""},
        {"Server2,", 3, ""},
        {"a,b,c", 100, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.line << "\" n=" << c.n);
        EXPECT_EQ(csv::GetField(c.line, c.n), c.want);
    }
}

TEST(GetField, ReadsLinesLongerThanSixteenBitPositions) {
    const std::string name(40000, 'n');
    const std::string address(70000, 'a');
    const std::string line = name + ',' + address + ",ignored";
    EXPECT_EQ(csv::GetField(line, 1), name);
    EXPECT_EQ(csv::GetField(line, 2), address);
    EXPECT_EQ(csv::GetField(line, 3), "ignored");
    const std::string noComma(100000, 'x');
    EXPECT_EQ(csv::GetField(noComma, 2), noComma);
}
