// Logons with the user's ticket: every dialect, exact values, signed replies,
// and no password asked for at any point.

#include <algorithm>

#include "platform/smb/negotiate.h"
#include "tests/kerberos/dc_case.h"
#include "tests/kerberos/tamper_transport.h"

namespace tarnwick::kerberos::testing {
namespace {

using drivequery::kPathFileAccessError;
using drivequery::kPermissionDenied;
using drivequery::makeError;

class TicketDialect : public DcTest, public ::testing::WithParamInterface<Dialect> {};

TEST_P(TicketDialect, ReadsEveryShareExactlyWithoutAnyPassword) {
    ticket("tw_user");
    auto o = options(std::make_shared<NoPasswordAnywhere>());
    o.dialects = {GetParam()};
    const ProbeRun run = probeAll(o, allPaths());

    EXPECT_EQ(run.logon, LogonKind::Kerberos);
    EXPECT_EQ(run.dialect, GetParam());
    EXPECT_TRUE(run.signing);
    EXPECT_EQ(describe(log_.sent()), describe({LogonKind::Kerberos}));
    ASSERT_EQ(run.shares.size(), dc().shares.size());
    for (std::size_t i = 0; i < run.shares.size(); ++i) {
        const DcShare& want = dc().shares[i];
        if (want.encrypted && !smb::isSmb3(GetParam())) {
            // SMB 2 has no encryption; the share turns the session away.
            EXPECT_EQ(run.shares[i].report, makeError(kPermissionDenied)) << want.name;
        } else {
            expectExact(run.shares[i], want);
        }
    }
}

TEST_P(TicketDialect, ReplyWithAForgedSignatureIsNotBelieved) {
    ticket("tw_user");
    auto o = options(std::make_shared<NoPasswordAnywhere>());
    o.dialects = {GetParam()};
    int forged = 0;
    // One bit of the signature of the share's TREE_CONNECT answer.
    const ProbeRun run = probeAll(o, {dc().path("C$"), dc().path("D$")}, [&](Bytes& frame) {
        auto r = plainReply(frame);
        if (r && r->command == smb::Command::TreeConnect && (r->flags & 0x8) && forged == 0) {
            frame[smb::kSignatureOffset + 5] ^= 0x10;
            ++forged;
        }
    });
    ASSERT_EQ(forged, 1);
    EXPECT_EQ(run.shares[0].report,
              makeError(kPathFileAccessError, "reply signature does not match"));
    EXPECT_FALSE(run.shares[0].facts.has_value());
    // The connection is not trusted any more: nothing else is read from it.
    EXPECT_FALSE(run.shares[1].facts.has_value());
}

std::string dialectCase(const ::testing::TestParamInfo<Dialect>& info) {
    std::string name = "smb" + std::string(smb::dialectName(info.param));
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(Dialects, TicketDialect,
                         ::testing::Values(Dialect::Smb202, Dialect::Smb210, Dialect::Smb300,
                                           Dialect::Smb302, Dialect::Smb311),
                         dialectCase);

using TicketLogon = DcTest;

TEST_F(TicketLogon, UserTheSharesDoNotAdmitIsDeniedWithoutFallingBackToAPassword) {
    ticket("tw_other");
    auto creds = std::make_shared<TypedCredentials>();
    creds->known = credentials("tw_user");
    creds->typed = credentials("tw_user");
    const ProbeRun run = probeAll(options(creds), allPaths());

    // The server knew who it was talking to and said no to that principal.
    EXPECT_EQ(run.logon, LogonKind::Kerberos);
    for (const ShareOutcome& s : run.shares) {
        EXPECT_EQ(s.report, makeError(kPermissionDenied)) << s.path;
    }
    EXPECT_EQ(describe(log_.kinds()), describe({LogonKind::Kerberos}));
    EXPECT_EQ(creds->knownAsked, 0);
    EXPECT_EQ(creds->prompted, 0);
}

TEST_F(TicketLogon, ServiceTicketIsCachedForTheServersName) {
    ticket("tw_user");
    const ProbeRun first =
        probeAll(options(std::make_shared<NoPasswordAnywhere>()), {dc().path("C$")});
    expectExact(first.shares[0], dc().share("C$"));
    const ProgramResult klist = runProgram({"/usr/bin/klist", "-c", "FILE:" + ccache()});
    EXPECT_NE(klist.out.find("cifs/" + dc().host + "@" + dc().realm), std::string::npos)
        << klist.out << klist.err;
}

}  // namespace
}  // namespace tarnwick::kerberos::testing
