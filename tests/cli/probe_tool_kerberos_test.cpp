// tarnwick-probe against the domain controller: with --verbose it names the
// logon it used for each server, and the password never shows.

#include <sstream>

#include "tests/kerberos/dc_case.h"

namespace tarnwick::kerberos::testing {
namespace {

struct ToolCase {
    const char* name;
    bool ticket;
    bool byAddress;
    bool password;  // --user DOMAIN\tw_user --password-stdin
    const char* logon;
    bool answers;  // C$ answers with its values (else 70)
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const ToolCase kToolCases[] = {
    {"TicketByName", true, false, false, "kerberos", true},
    {"TicketByAddressWithPassword", true, true, true, "ntlm", true},
    {"NoTicketWithPassword", false, false, true, "ntlm", true},
    {"NoTicketNoPassword", false, true, false, "anonymous", false},
};

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) out.push_back(field);
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

class ProbeTool : public DcTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ProbeTool, VerboseNamesTheLogonItUsed) {
    const ToolCase& c = GetParam();
    if (c.ticket) ticket("tw_user");
    const std::string server = c.byAddress ? dc().address : dc().host;
    std::vector<std::string> argv = {TARNWICK_PROBE, "--verbose"};
    std::string input;
    if (c.password) {
        argv.insert(argv.end(), {"--user", dc().domain + "\\tw_user", "--password-stdin"});
        input = dc().user("tw_user").password + "\n";
    }
    argv.push_back(dc().path("C$", c.byAddress));
    const ProgramResult r = runProgram(argv, input);

    EXPECT_NE(r.err.find("tarnwick-probe: " + server + ": logon " + c.logon + ","),
              std::string::npos)
        << r.err;
    const DcShare& want = dc().share("C$");
    std::vector<std::string> lines = split(r.out, '\n');
    ASSERT_GE(lines.size(), 2u) << r.out << r.err;
    const std::vector<std::string> f = split(lines[1], '\t');
    ASSERT_EQ(f.size(), 7u) << lines[1];
    EXPECT_EQ(f[0], dc().path("C$", c.byAddress));
    if (c.answers) {
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(f[1], std::to_string(want.free));
        EXPECT_EQ(f[2], std::to_string(want.total));
        EXPECT_EQ(f[3], want.fileSystem);
        EXPECT_EQ(f[4], want.volume);
        EXPECT_EQ(f[6], "");
    } else {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(f[6], "70 Permission denied");
    }
    const std::string& secret = dc().user("tw_user").password;
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeTool, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.name);
                         });

// A ticket or nothing: without a ticket the password given is sent nowhere,
// and the answer is why no ticket could be had, by name or by address.
using KerberosRequired = DcTest;

TEST_F(KerberosRequired, WithoutATicketTheAnswerIsWhy) {
    for (const bool byAddress : {false, true}) {
        SCOPED_TRACE(byAddress ? "by address" : "by name");
        const ProgramResult r =
            runProgram({TARNWICK_PROBE, "--verbose", "--kerberos", "yes", "--user",
                        dc().domain + "\\tw_user", "--password-stdin", dc().path("C$", byAddress)},
                       dc().user("tw_user").password + "\n");
        EXPECT_EQ(r.exitCode, 1);
        std::vector<std::string> lines = split(r.out, '\n');
        ASSERT_GE(lines.size(), 2u) << r.out << r.err;
        const std::vector<std::string> f = split(lines[1], '\t');
        ASSERT_EQ(f.size(), 7u) << lines[1];
        const std::string why = byAddress ? "75 Path/File access error (Kerberos needs a host name)"
                                          : "75 Path/File access error (logon: ";
        EXPECT_EQ(f[6].substr(0, why.size()), why) << f[6];
        EXPECT_EQ(f[6].find("no such logon"), std::string::npos) << f[6];
        EXPECT_EQ(r.err.find(": logon "), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tarnwick::kerberos::testing
