// How tarnwick-probe reads a user name, and the safety of what it prints.

#include "cli/probe_cli.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(ProbeCli, UserForms) {
    struct Case {
        const char* given;
        const char* domain;
        const char* user;
    };
    const Case cases[] = {{"TW\\alice", "TW", "alice"},
                          {"alice@tw.test", "tw.test", "alice"},
                          {"alice", "", "alice"}};
    for (const Case& c : cases) {
        std::string domain, user;
        splitUser(c.given, domain, user);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(user, c.user);
    }
}

TEST(ProbeCli, FieldsCannotBreakTheTableNorReachTheTerminal) {
    EXPECT_EQ(field("My Disk"), "My Disk");
    EXPECT_EQ(field("a\tb\nc\rd"), "a?b?c?d");
    EXPECT_EQ(field("データ"), "データ");
    // Title, clear screen and C1 CSI, as a hostile volume label sends them.
    EXPECT_EQ(field("\x1b]0;owned\x07"), "?]0;owned?");
    EXPECT_EQ(field("\x1b[2J\x7f"), "?[2J?");
    EXPECT_EQ(field("x\xc2\x9b"
                    "31mred\xc2\x85"),
              "x?31mred?");
    EXPECT_EQ(field("\x9b"
                    "2J"),
              "\xef\xbf\xbd"
              "2J");                                   // a raw C1 byte is no UTF-8
    EXPECT_EQ(field("\xc2\xa0nbsp"), "\xc2\xa0nbsp");  // U+00A0 is text
}

}  // namespace
}  // namespace tarnwick::cli
