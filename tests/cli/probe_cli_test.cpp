// The command line of tarnwick-probe and the safety of what it prints.

#include "cli/probe_cli.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

TEST(ProbeCli, AcceptedCommandLines) {
    auto p = parseArgs(
        {"--user", "TW\\alice", "--password-stdin", "--verbose", "\\\\a\\C$", "\\\\b:4450\\D$"});
    ASSERT_TRUE(p.args);
    EXPECT_EQ(*p.args->user, "TW\\alice");
    EXPECT_TRUE(p.args->passwordStdin);
    EXPECT_TRUE(p.args->verbose);
    EXPECT_EQ(p.args->paths, (std::vector<std::string>{"\\\\a\\C$", "\\\\b:4450\\D$"}));
    auto q = parseArgs({"--user=bob@TW.TEST", "--", "--odd-path"});
    ASSERT_TRUE(q.args);
    EXPECT_EQ(*q.args->user, "bob@TW.TEST");
    EXPECT_EQ(q.args->paths, std::vector<std::string>{"--odd-path"});
    EXPECT_TRUE(parseArgs({"--help"}).help);
}

TEST(ProbeCli, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--verbose"},
        {"--user"},
        {"--user", "", "\\\\a\\C$"},
        {"--user="},
        {"--password-stdin", "\\\\a\\C$"},
        {"--password", "secret", "\\\\a\\C$"},
        {"--password=secret", "\\\\a\\C$"},
        {"-x", "\\\\a\\C$"},
    };
    for (const auto& argv : cases) {
        auto p = parseArgs(argv);
        EXPECT_FALSE(p.args) << (argv.empty() ? "(none)" : argv[0]);
        EXPECT_FALSE(p.help);
        EXPECT_FALSE(p.error.empty());
        EXPECT_EQ(p.error.find("secret"), std::string::npos);
    }
}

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

TEST(ProbeCli, FieldsCannotBreakTheTable) {
    EXPECT_EQ(field("My Disk"), "My Disk");
    EXPECT_EQ(field("a\tb\nc\rd"), "a?b?c?d");
    EXPECT_EQ(field("データ"), "データ");
}

}  // namespace
}  // namespace tarnwick::cli
