// --auth-map: which line serves a server, what a bad map says, and that a
// server is never handed the credentials of a line it does not match.

#include "cli/auth_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tarnwick::cli {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, Matches) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(globMatches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Glob,
    ::testing::Values(
        GlobCase{"*.corp.example", "fs1.corp.example", true},
        GlobCase{"*.corp.example", "corp.example", false},
        GlobCase{"*.corp.example", "fs1.corp.example.evil", false}, GlobCase{"fs-*", "FS-12", true},
        GlobCase{"fs-*", "xfs-1", false}, GlobCase{"127.0.0.7?", "127.0.0.71", true},
        GlobCase{"127.0.0.7?", "127.0.0.7", false}, GlobCase{"127.0.0.7?", "127.0.0.712", false},
        GlobCase{"*", "", true}, GlobCase{"", "", true}, GlobCase{"", "a", false},
        GlobCase{"a*b*c", "aXXbYYc", true}, GlobCase{"a*b*c", "aXXbYY", false},
        GlobCase{"[fd00::1]", "[fd00::1]", true}, GlobCase{"[fd00::1]", "f", false},
        // Many stars against a long miss stays quick.
        GlobCase{"*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}));

TEST(AuthMapText, LinesCommentsAndSources) {
    std::string error;
    const auto lines = parseAuthMap(
        "# fleet credentials\n"
        "\n"
        "*.corp.example   corp.auth   # the domain's file\n"
        "fs-*\tkerberos\r\n"
        "lab?  /etc/tw/lab #1.auth\n",
        "/etc/tw", error);
    ASSERT_TRUE(lines) << error;
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ((*lines)[0].pattern, "*.corp.example");
    EXPECT_EQ((*lines)[0].file, "/etc/tw/corp.auth");
    EXPECT_EQ((*lines)[0].lineNumber, 3);
    EXPECT_TRUE((*lines)[1].kerberos);
    EXPECT_EQ((*lines)[2].file, "/etc/tw/lab");  // "#1.auth" after a blank is a comment
}

TEST(AuthMapText, ABadLineIsNamed) {
    std::string error;
    EXPECT_FALSE(parseAuthMap("a kerberos\nfs-only\n", "", error));
    EXPECT_EQ(error.rfind("2: ", 0), 0u) << error;
    EXPECT_FALSE(parseAuthMap("a\x01 kerberos\n", "", error));
    EXPECT_EQ(error.rfind("1: ", 0), 0u) << error;
}

TEST(AuthMapLines, FirstMatchOnNameHostOrHostWithoutPort) {
    std::string error;
    const auto lines = parseAuthMap(
        "web-*       kerberos\n"
        "127.0.0.7?  b.auth\n"
        "*           c.auth\n",
        "", error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(lineFor(*lines, "web-1", "127.0.0.71"), 0u);
    EXPECT_EQ(lineFor(*lines, "db", "127.0.0.71:4450"), 1u);
    EXPECT_EQ(lineFor(*lines, "db", "10.1.1.1"), 2u);
    const auto none = parseAuthMap("web-* kerberos\n", "", error);
    EXPECT_FALSE(lineFor(*none, "db", "[fd00::1]:445"));
}

// A provider that hands out one user's credentials and records who asked.
class Recording : public drivequery::CredentialProvider {
  public:
    explicit Recording(std::string user) : user_(std::move(user)) {}
    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override {
        return give(host);
    }
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override {
        return give(host);
    }
    void logonResult(const std::string&, const drivequery::Credentials&,
                     drivequery::LogonOutcome) override {}
    std::vector<std::string> asked;

  private:
    std::optional<drivequery::Credentials> give(const std::string& host) {
        asked.push_back(host);
        drivequery::Credentials c;
        c.user = user_;
        c.password = drivequery::Secret("pw-" + user_);
        return c;
    }
    std::string user_;
};

TEST(AuthMapProvider, EachServerOnlyEverSeesItsOwnLinesCredentials) {
    std::string error;
    auto lines = parseAuthMap("alpha a.auth\nbeta* kerberos\n", "", error);
    ASSERT_TRUE(lines);
    auto a = std::make_shared<Recording>("a");
    auto fallback = std::make_shared<Recording>("cmdline");
    AuthMap map(std::move(*lines), {a, nullptr}, fallback, smb::LogonChoice{true, true});
    map.name("alpha", "127.0.0.5:4450");
    map.name("beta1", "127.0.0.6");

    EXPECT_EQ(map.credentialsFor("127.0.0.5:4450")->user, "a");
    EXPECT_EQ(map.knownCredentials("127.0.0.5:445")->user, "cmdline");  // another server
    EXPECT_FALSE(map.credentialsFor("127.0.0.6"));                      // a ticket only
    EXPECT_EQ(map.credentialsFor("gamma")->user, "cmdline");
    EXPECT_EQ(a->asked, std::vector<std::string>{"127.0.0.5:4450"});

    const auto routeA = map.route("127.0.0.5:4450");
    EXPECT_FALSE(routeA.kerberos);
    EXPECT_TRUE(routeA.others);
    const auto routeB = map.route("127.0.0.6:445");
    EXPECT_TRUE(routeB.kerberos);
    EXPECT_FALSE(routeB.others);
    const auto routeC = map.route("gamma");
    EXPECT_TRUE(routeC.kerberos);
    EXPECT_TRUE(routeC.others);
}

class AuthMapFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw-authmap-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

TEST_F(AuthMapFiles, AFileItNamesObeysTheAuthenticationFileRules) {
    write("ok.auth", "username = alice\npassword = pw\n", 0600);
    write("open.auth", "username = bob\npassword = pw\n", 0644);
    std::string error;
    const std::string good = write("good.map", "fs-* ok.auth\n", 0644);
    ASSERT_TRUE(AuthMap::read(good, nullptr, {}, error)) << error;
    const std::string bad = write("bad.map", "fs-* ok.auth\nweb-* open.auth\n", 0644);
    EXPECT_FALSE(AuthMap::read(bad, nullptr, {}, error));
    EXPECT_NE(error.find(bad + ":2: "), std::string::npos) << error;
    EXPECT_NE(error.find("open.auth: mode 0644"), std::string::npos) << error;
    const std::string missing = write("missing.map", "# none yet\nfs-* nothere.auth\n", 0644);
    EXPECT_FALSE(AuthMap::read(missing, nullptr, {}, error));
    EXPECT_NE(error.find(missing + ":2: "), std::string::npos) << error;
}

TEST_F(AuthMapFiles, AMapOthersMayChangeIsRefused) {
    write("ok.auth", "username = alice\npassword = pw\n", 0600);
    const std::string map = write("open.map", "fs-* ok.auth\n", 0666);
    std::string error;
    EXPECT_FALSE(AuthMap::read(map, nullptr, {}, error));
    EXPECT_NE(error.find("others may change it"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarnwick::cli
