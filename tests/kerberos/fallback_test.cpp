// Where Kerberos cannot work the logon falls back to NTLM with the password
// the user gave, and only then: before anything reached the server. Without
// a password the server's refusal stands (70), and no credential is ever
// picked up from anywhere else.

#include <gssapi/gssapi.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/kerberos/ccache_edit.h"
#include "tests/kerberos/dc_case.h"
#include "tests/kerberos/krb5_setup.h"

namespace tarnwick::kerberos::testing {
namespace {

using drivequery::kPermissionDenied;
using drivequery::makeError;

enum class Ticket {
    None,
    Expired,
    OtherRealm,            // its KDC known and answering, no trust to the servers' realm
    OtherRealmKdcUnknown,  // no KDC known for it at all
    Valid,
};

struct Fallback {
    const char* name;
    Ticket ticket;
    bool byAddress;  // the server listed by its IP address: no service name to ask for
    bool password;   // the user's password given up front
};

void PrintTo(const Fallback& f, std::ostream* os) { *os << f.name; }

const Fallback kFallbacks[] = {
    {"NoTicketWithPassword", Ticket::None, false, true},
    {"NoTicketNoPassword", Ticket::None, false, false},
    {"ExpiredTicketWithPassword", Ticket::Expired, false, true},
    {"ExpiredTicketNoPassword", Ticket::Expired, false, false},
    {"OtherRealmTicketWithPassword", Ticket::OtherRealm, false, true},
    {"OtherRealmTicketNoPassword", Ticket::OtherRealm, false, false},
    {"OtherRealmTicketNoKdcWithPassword", Ticket::OtherRealmKdcUnknown, false, true},
    {"ByAddressWithTicketAndPassword", Ticket::Valid, true, true},
    {"ByAddressWithTicketNoPassword", Ticket::Valid, true, false},
};

class KerberosUnusable : public DcTest, public ::testing::WithParamInterface<Fallback> {
  protected:
    void prepareTicket(Ticket t) {
        switch (t) {
            case Ticket::None:
                break;
            case Ticket::Expired:
                ticket("tw_user", "1s");
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                break;
            case Ticket::OtherRealm:
            case Ticket::OtherRealmKdcUnknown: {
                ASSERT_TRUE(elsewhere().has_value()) << "the kerberos.elsewhere DC is not up";
                ticket("tw_user", std::string(), &*elsewhere());
                if (t == Ticket::OtherRealm) {
                    // Both KDCs reachable: the ticket's realm is asked for a way
                    // into the servers' realm and says there is none.
                    const std::string conf = dir() + "/krb5.conf";
                    ASSERT_EQ(writeKrb5Conf(conf, dc().realm,
                                            {{dc().realm, dc().address},
                                             {elsewhere()->realm, elsewhere()->address}}),
                              "");
                    ::setenv("KRB5_CONFIG", conf.c_str(), 1);
                }
                break;
            }
            case Ticket::Valid:
                ticket("tw_user");
                break;
        }
    }
};

TEST_P(KerberosUnusable, FallsBackToTheGivenPasswordOnlyBeforeAnythingWasSent) {
    const Fallback& c = GetParam();
    prepareTicket(c.ticket);
    if (HasFatalFailure() || IsSkipped()) return;
    auto creds = std::make_shared<TypedCredentials>();
    if (c.password) creds->known = credentials("tw_user");
    const ProbeRun run =
        probeAll(options(creds), {dc().path("C$", c.byAddress), dc().path("D$", c.byAddress)});

    const std::vector<LogonKind> kinds = log_.kinds();
    const std::vector<LogonKind> sent = log_.sent();
    if (c.byAddress) {
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), LogonKind::Kerberos), 0)
            << describe(kinds);
    } else {
        // Kerberos was tried first and failed inside the security library.
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), LogonKind::Kerberos);
        EXPECT_FALSE(log_.attempts().front().started);
    }
    EXPECT_EQ(std::count(sent.begin(), sent.end(), LogonKind::Kerberos), 0) << describe(sent);

    if (c.password) {
        EXPECT_EQ(run.logon, LogonKind::Ntlm);
        EXPECT_TRUE(run.signing);
        EXPECT_EQ(describe(sent), describe({LogonKind::Ntlm}));
        expectExact(run.shares[0], dc().share("C$"));
        expectExact(run.shares[1], dc().share("D$"));
        EXPECT_EQ(creds->prompted, 0);
    } else {
        for (const ShareOutcome& s : run.shares) {
            EXPECT_EQ(s.report, makeError(kPermissionDenied)) << s.path;
        }
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), LogonKind::Ntlm), 0) << describe(kinds);
        EXPECT_NE(run.logon, LogonKind::Ntlm);
        // The user is asked once, and answering nothing is the end of it.
        EXPECT_EQ(creds->prompted, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KerberosUnusable, ::testing::ValuesIn(kFallbacks),
                         [](const ::testing::TestParamInfo<Fallback>& info) {
                             return std::string(info.param.name);
                         });

using Fallbacks = DcTest;

TEST_F(Fallbacks, PasswordTypedAtThePromptLogsOnWithNtlm) {
    auto creds = std::make_shared<TypedCredentials>();
    creds->typed = credentials("tw_user");
    const ProbeRun run = probeAll(options(creds), {dc().path("C$"), dc().path("D$")});

    EXPECT_EQ(run.logon, LogonKind::Ntlm);
    expectExact(run.shares[0], dc().share("C$"));
    expectExact(run.shares[1], dc().share("D$"));
    EXPECT_EQ(creds->prompted, 1);
    ASSERT_FALSE(log_.attempts().empty());
    EXPECT_EQ(log_.attempts().front().kind, LogonKind::Kerberos);
    EXPECT_FALSE(log_.attempts().front().started);
    EXPECT_EQ(log_.attempts().back().kind, LogonKind::Ntlm);
}

TEST_F(Fallbacks, WrongDomainPasswordIsRefusedAndTheUserAskedOnce) {
    auto creds = std::make_shared<TypedCredentials>();
    creds->known = credentials("tw_user", true);
    const ProbeRun run = probeAll(options(creds), {dc().path("C$"), dc().path("D$")});

    for (const ShareOutcome& s : run.shares) {
        EXPECT_EQ(s.report, makeError(kPermissionDenied)) << s.path;
    }
    EXPECT_EQ(creds->prompted, 1);
    EXPECT_NE(run.logon, LogonKind::Ntlm);
}

TEST_F(Fallbacks, ServerThatRejectsTheTicketIsNotOfferedThePassword) {
    ticket("tw_user");
    ASSERT_EQ(damageServiceTicket(ccache(), "cifs/" + dc().host + "@" + dc().realm), "");
    auto creds = std::make_shared<TypedCredentials>();
    creds->known = credentials("tw_user");
    creds->typed = credentials("tw_user");
    const ProbeRun run = probeAll(options(creds), {dc().path("C$"), dc().path("D$")});

    for (const ShareOutcome& s : run.shares) {
        EXPECT_EQ(s.report, makeError(kPermissionDenied)) << s.path;
    }
    EXPECT_EQ(describe(log_.sent()), describe({LogonKind::Kerberos}));
    EXPECT_EQ(creds->knownAsked, 0);
    EXPECT_EQ(creds->prompted, 0);
}

TEST_F(Fallbacks, DefaultNtlmCredentialsOfTheAccountAreNeverUsed) {
    // The NTLM library's own default credentials, with the right password.
    const std::string file = dir() + "/ntlm-user";
    std::ofstream(file) << dc().domain << ":tw_user:" << dc().user("tw_user").password << "\n";
    ::setenv("NTLM_USER_FILE", file.c_str(), 1);
    {
        // The file is live: the library does offer a credential from it.
        gss_OID_desc ntlm = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
        gss_OID_set_desc mechs = {1, &ntlm};
        OM_uint32 minor = 0;
        gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
        const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                                 GSS_C_INITIATE, &cred, nullptr, nullptr);
        ASSERT_FALSE(GSS_ERROR(major)) << "NTLM_USER_FILE is not read";
        gss_release_cred(&minor, &cred);
    }
    auto creds = std::make_shared<TypedCredentials>();
    const ProbeRun run = probeAll(options(creds), {dc().path("C$"), dc().path("C$", true)});

    for (const ShareOutcome& s : run.shares) {
        EXPECT_EQ(s.report, makeError(kPermissionDenied)) << s.path;
    }
    const std::vector<LogonKind> kinds = log_.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), LogonKind::Ntlm), 0) << describe(kinds);
    EXPECT_NE(run.logon, LogonKind::Ntlm);
}

struct UserForm {
    const char* name;
    bool withDomain;
};

void PrintTo(const UserForm& f, std::ostream* os) { *os << f.name; }

class PasswordLogon : public DcTest, public ::testing::WithParamInterface<UserForm> {};

TEST_P(PasswordLogon, AsksNoKdcForATicketWithThePassword) {
    CountingKdc kdc;
    ASSERT_TRUE(kdc.listening());
    const std::string conf = dir() + "/krb5.conf";
    ASSERT_EQ(writeKrb5Conf(conf, dc().realm, {{dc().realm, kdc.endpoint()}}), "");
    ::setenv("KRB5_CONFIG", conf.c_str(), 1);
    auto creds = std::make_shared<TypedCredentials>();
    creds->known = credentials("tw_user");
    if (!GetParam().withDomain) creds->known->domain.clear();

    for (bool byAddress : {false, true}) {
        const ProbeRun run = probeAll(options(creds), {dc().path("C$", byAddress)});
        EXPECT_EQ(run.logon, LogonKind::Ntlm) << byAddress;
        expectExact(run.shares[0], dc().share("C$"));
    }
    EXPECT_EQ(kdc.calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(UserForms, PasswordLogon,
                         ::testing::Values(UserForm{"DomainBackslashUser", true},
                                           UserForm{"BareUser", false}),
                         [](const ::testing::TestParamInfo<UserForm>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::kerberos::testing
