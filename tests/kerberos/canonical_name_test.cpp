// The ticket is asked for the name as written, whatever DNS says about it. A
// stock krb5.conf leaves rdns and dns_canonicalize_hostname at their defaults,
// so a host-based name would be rewritten through forward and reverse lookups:
// an alias of the DC's address, which has no principal of its own, would then
// get a ticket for the DC, and whoever answers for the address chooses the
// server that mutual authentication accepts.

#include <fstream>
#include <sstream>

#include "tests/kerberos/dc_case.h"

namespace tarnwick::kerberos::testing {
namespace {

struct NameCase {
    const char* name;
    bool alias;         // probe through the alias rather than the DC's own name
    const char* logon;  // what --verbose must report
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameAsWritten : public DcTest, public ::testing::WithParamInterface<NameCase> {
  protected:
    void TearDown() override {
        if (savedHosts_) ::setenv("NSS_WRAPPER_HOSTS", savedHosts_->c_str(), 1);
        DcTest::TearDown();
    }
    std::optional<std::string> savedHosts_;
};

TEST_P(NameAsWritten, NoDnsAnswerChangesTheServerPrincipal) {
    const NameCase& c = GetParam();
    ticket("tw_user");
    // The DC's own client settings, but DNS trusted as a stock system does.
    std::ifstream in(dc().krb5Config);
    std::ostringstream conf;
    for (std::string line; std::getline(in, line);) {
        if (line.find("rdns") != std::string::npos ||
            line.find("dns_canonicalize_hostname") != std::string::npos) {
            continue;
        }
        conf << line << "\n";
    }
    const std::string krb5 = dir() + "/krb5.conf";
    std::ofstream(krb5) << conf.str();
    ::setenv("KRB5_CONFIG", krb5.c_str(), 1);
    // The alias resolves to the DC's address, whose reverse name is the DC's.
    const std::string alias = "files." + dc().host.substr(dc().host.find('.') + 1);
    const char* hosts = std::getenv("NSS_WRAPPER_HOSTS");
    ASSERT_NE(hosts, nullptr);
    savedHosts_ = hosts;
    const std::string myHosts = dir() + "/hosts";
    {
        std::ifstream original(hosts);
        std::ofstream out(myHosts);
        out << original.rdbuf() << dc().address << " " << alias << "\n";
    }
    ::setenv("NSS_WRAPPER_HOSTS", myHosts.c_str(), 1);

    const std::string server = c.alias ? alias : dc().host;
    const std::string path = "\\\\" + server + "\\C$";
    const ProgramResult r = runProgram({TARNWICK_PROBE, "--verbose", path});
    EXPECT_NE(r.err.find("tarnwick-probe: " + server + ": logon " + c.logon), std::string::npos)
        << r.err;
    if (c.alias) {
        EXPECT_EQ(r.err.find("logon kerberos"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("70 Permission denied"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NameAsWritten,
                         ::testing::Values(NameCase{"DcByItsOwnName", false, "kerberos"},
                                           NameCase{"AliasWithoutAPrincipal", true, "anonymous"}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::kerberos::testing
