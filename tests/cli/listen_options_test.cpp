// --listen is a mode of the one command line: the exporter reads its options
// by the same rules as the fleet command, and refuses what it cannot use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/probe_cli.h"
#include "cli/probe_setup.h"
#include "cli/targets.h"

namespace tarnwick::cli {
namespace {

struct AddressCase {
    const char* text;
    bool ok;
    const char* address;
    int port;
};

class ListenAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddresses, ReadsAddressAndPort) {
    const AddressCase& c = GetParam();
    const auto where = parseListenAddress(c.text);
    ASSERT_EQ(where.has_value(), c.ok) << c.text;
    if (!c.ok) return;
    EXPECT_EQ(where->address, c.address);
    EXPECT_EQ(where->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ListenAddresses,
    ::testing::Values(AddressCase{"29445", true, "", 29445}, AddressCase{":9000", true, "", 9000},
                      AddressCase{"127.0.0.1:0", true, "127.0.0.1", 0},
                      AddressCase{"[::1]:29445", true, "::1", 29445},
                      AddressCase{"exporter.example.org:80", true, "exporter.example.org", 80},
                      AddressCase{"::1:29445", false, "", 0},
                      AddressCase{"[::1]", true, "::1", 29445},
                      AddressCase{"127.0.0.2", true, "127.0.0.2", 29445},
                      AddressCase{"[::1]x", false, "", 0}, AddressCase{"[]:80", false, "", 0},
                      AddressCase{"host:", false, "", 0}, AddressCase{"65536", false, "", 0},
                      AddressCase{"host:1e3", false, "", 0}, AddressCase{"host:+80", false, "", 0},
                      AddressCase{"12a", false, "", 0}, AddressCase{"", false, "", 0},
                      AddressCase{"-1", false, "", 0}));

const std::vector<std::string> kFleet = {"--list", "l"};
const std::vector<std::string> kExporter = {"--listen", "127.0.0.1:9", "--list", "l"};

ParsedArgs parse(const std::vector<std::string>& mode, const std::vector<std::string>& more) {
    std::vector<std::string> argv = mode;
    argv.insert(argv.end(), more.begin(), more.end());
    return parseArgs(argv);
}

TEST(Listen, TakesTheExporterOptions) {
    const ParsedArgs p =
        parse(kExporter, {"-A", "auth", "-U", "TW\\probe", "--jobs", "4", "-t", "2.5",
                          "--letters=C-D", "--web-config", "w.yml", "--use-kerberos=off", "-v"});
    ASSERT_TRUE(p.args) << p.error;
    ASSERT_TRUE(p.args->listen);
    EXPECT_EQ(p.args->listen->address, "127.0.0.1");
    EXPECT_EQ(p.args->listen->port, 9);
    EXPECT_EQ(*p.args->list, "l");
    EXPECT_EQ(*p.args->authenticationFile, "auth");
    EXPECT_EQ(*p.args->user, "TW\\probe");
    EXPECT_EQ(p.args->jobs, 4);
    EXPECT_EQ(*p.args->timeoutSeconds, 2.5);
    EXPECT_EQ(p.args->letters, (std::vector<int>{0, 1}));
    EXPECT_EQ(*p.args->webConfig, "w.yml");
    EXPECT_EQ(p.args->kerberos, KerberosMode::No);
    EXPECT_TRUE(p.args->verbose);
    // Each mode its own number of servers at once, unless told.
    EXPECT_EQ(parse(kExporter, {}).args->jobs, kDefaultListenJobs);
    EXPECT_EQ(parse(kFleet, {}).args->jobs, kDefaultJobs);
    EXPECT_FALSE(parse(kFleet, {}).args->listen);
    EXPECT_TRUE(parseArgs({"--listen", "9", "--help"}).help);
}

TEST(Listen, RefusesWhatAnExporterCannotUse) {
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "9"},
        {"--listen", "9", "--list"},
        {"--listen", "x:y", "--list", "l"},
        {"--listen=", "--list", "l"},
        {"--listen", "9", "--list", "l", "--web-config="},
        {"--listen", "9", "--list", "l", "--password", "pw"},
        {"--listen", "9", "--list", "l", "--password-stdin", "-U", "u"},
        {"--listen", "9", "--list", "l", "-U", "u"},
        {"--listen", "9", "--list", "l", "--format", "json"},
        {"--listen", "9", "--list", "l", "--output", "f"},
        {"--listen", "9", "--list", "l", "-w", "10%"},
        {"--listen", "9", "--list", "l", "--ignore-fs", "CDFS"},
        {"--listen", "9", "--list", "l", "\\\\host\\C$"},
        {"--listen", "9", "-H", "fs1"},
        {"--list", "l", "--web-config", "w.yml"},
    };
    for (const auto& argv : cases) {
        const ParsedArgs p = parseArgs(argv);
        EXPECT_FALSE(p.args) << argv.back();
        EXPECT_FALSE(p.error.empty()) << argv.back();
    }
    // An unset variable for an option the exporter does not take is no option.
    EXPECT_TRUE(parse(kExporter, {"--format=", "--output", "", "-w", ""}).args);
}

// The same options, the same rules, with or without --listen.
struct BothCase {
    std::vector<std::string> options;
    bool accepted;
};

class BothModes : public ::testing::TestWithParam<BothCase> {};

TEST_P(BothModes, ReadAnOptionAlike) {
    const BothCase& c = GetParam();
    const ParsedArgs fleet = parse(kFleet, c.options);
    const ParsedArgs exporter = parse(kExporter, c.options);
    EXPECT_EQ(fleet.args.has_value(), c.accepted) << c.options[0] << " " << fleet.error;
    EXPECT_EQ(exporter.args.has_value(), c.accepted) << c.options[0] << " " << exporter.error;
    if (!c.accepted) {
        EXPECT_EQ(fleet.error, exporter.error);
        return;
    }
    EXPECT_EQ(fleet.args->timeoutSeconds, exporter.args->timeoutSeconds);
    EXPECT_EQ(fleet.args->letters, exporter.args->letters);
    EXPECT_EQ(fleet.args->kerberos, exporter.args->kerberos);
    EXPECT_EQ(fleet.args->user, exporter.args->user);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BothModes,
    ::testing::Values(
        BothCase{{"-t", "0.05"}, false}, BothCase{{"-t", "2.5"}, true},
        BothCase{{"--timeout=3600"}, true}, BothCase{{"-t", "1e12"}, false},
        BothCase{{"-t", "nan"}, false}, BothCase{{"-t", ""}, true}, BothCase{{"--letters="}, true},
        BothCase{{"--letters", "C-E"}, true}, BothCase{{"--letters", "A-B"}, false},
        BothCase{{"--jobs="}, true}, BothCase{{"--jobs", "1e300"}, false},
        BothCase{{"--jobs", "2.5"}, false}, BothCase{{"--jobs", "1025"}, false},
        BothCase{{"--kerberos", "yes"}, true}, BothCase{{"--use-kerberos", "required"}, true},
        BothCase{{"--kerberos", "maybe"}, false}, BothCase{{"-U", "", "-A", "auth"}, true},
        BothCase{{"-U", "TW\\u", "-A", "auth"}, true}, BothCase{{"--no-such-option"}, false}));

// What is answered without a probe is the same for the exporter as for the
// fleet command: an address is never probed where only a ticket may log on.
TEST(Listen, AnAddressGetsNoProbeWhereOnlyATicketMayLogOn) {
    for (const auto& mode : {kFleet, kExporter}) {
        const ParsedArgs p = parse(mode, {"--kerberos", "yes"});
        ASSERT_TRUE(p.args) << p.error;
        const Plan plan = planList({{"fs1", "fs1.example.org"}, {"fs2", "192.0.2.7"}}, {0});
        ASSERT_EQ(plan.targets.size(), 2u);
        EXPECT_FALSE(answerWithoutProbe(plan.targets[0], *p.args));
        const auto answer = answerWithoutProbe(plan.targets[1], *p.args);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error().number, drivequery::kPathFileAccessError);
        EXPECT_NE(answer->error().text().find("Kerberos needs a host name"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarnwick::cli
