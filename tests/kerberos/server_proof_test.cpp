// The server must prove who it is: a final logon answer that was tampered
// with on the way ends the logon with 70, and nothing falls back to a
// password once the server has seen the ticket.

#include "platform/smb/ntstatus.h"
#include "tests/kerberos/dc_case.h"
#include "tests/kerberos/tamper_transport.h"

namespace tarnwick::kerberos::testing {
namespace {

using drivequery::kPermissionDenied;
using drivequery::makeError;

// What a man in the middle does to the server's final SESSION_SETUP answer.
struct Tamper {
    const char* name;
    // Changes the frame; false when the frame offers nothing to change.
    std::function<bool(Bytes& frame, const Span& securityBuffer)> apply;
    std::optional<drivequery::ErrorReport> refusedWith;  // nullopt: the logon stands
};

const drivequery::ErrorReport kDenied = makeError(kPermissionDenied);

void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

// The server's answer to the ticket, inside the SPNEGO wrapping.
bool flipLastByteOfTicketAnswer(Bytes& frame, const Span& buffer) {
    auto resp = parseNegTokenResp(smb::ByteView(frame.data() + buffer.offset, buffer.size));
    if (!resp || !resp->responseToken || resp->responseToken->size == 0) return false;
    const Span& part = *resp->responseToken;
    frame[buffer.offset + part.offset + part.size - 1] ^= 0x01;
    return true;
}

const Tamper kTampers[] = {
    {"Untouched", [](Bytes&, const Span&) { return true; }, std::nullopt},
    // The AP-REP: its encrypted part, which only the real server can make.
    {"ServerTicketAnswerAltered", flipLastByteOfTicketAnswer, kDenied},
    {"FinalTokenRemoved",
     [](Bytes& f, const Span&) {
         dropSecurityBuffer(f);
         return true;
     },
     kDenied},
    // A server that cannot answer the ticket claims it made a guest or null
    // session, which carries no proof.
    {"AnswerClaimsAGuestSession",
     [](Bytes& f, const Span&) {
         f[kSessionFlagsOffset] |= 0x01;
         return true;
     },
     kDenied},
    {"AnswerClaimsANullSession",
     [](Bytes& f, const Span&) {
         f[kSessionFlagsOffset] |= 0x02;
         return true;
     },
     kDenied},
    // The proof stands, but the answer's signature under the new session's
    // key does not: someone changed the message on the way.
    {"SignatureOfTheAnswerAltered",
     [](Bytes& f, const Span&) {
         f[smb::kSignatureOffset] ^= 0x80;
         return true;
     },
     makeError(drivequery::kPathFileAccessError, "reply signature does not match")},
};

class FinalServerToken : public DcTest, public ::testing::WithParamInterface<Tamper> {};

TEST_P(FinalServerToken, MustProveTheServer) {
    ticket("tw_user");
    auto creds = std::make_shared<TypedCredentials>();
    creds->known = credentials("tw_user");
    creds->typed = credentials("tw_user");
    int finals = 0;
    bool applied = false;
    const ProbeRun run =
        probeAll(options(creds), {dc().path("C$"), dc().path("D$")}, [&](Bytes& frame) {
            auto r = plainReply(frame);
            if (!r || r->command != smb::Command::SessionSetup ||
                r->status != smb::ntstatus::kSuccess) {
                return;
            }
            if (++finals > 1) return;
            if (auto b = securityBuffer(frame)) applied = GetParam().apply(frame, *b);
        });
    ASSERT_TRUE(applied) << "the server's final answer had nothing of that kind";

    if (!GetParam().refusedWith) {
        EXPECT_EQ(run.logon, LogonKind::Kerberos);
        expectExact(run.shares[0], dc().share("C$"));
        expectExact(run.shares[1], dc().share("D$"));
        return;
    }
    for (const ShareOutcome& s : run.shares) {
        EXPECT_EQ(s.report, *GetParam().refusedWith) << s.path;
    }
    ASSERT_EQ(log_.attempts().size(), 1u) << describe(log_.kinds());
    EXPECT_EQ(log_.attempts()[0].kind, LogonKind::Kerberos);
    // A 70 comes from the proof itself; a bad signature only after the proof held.
    EXPECT_EQ(log_.attempts()[0].proven, !(*GetParam().refusedWith == kDenied));
    // The password is never offered to a server that failed to prove itself.
    EXPECT_EQ(creds->knownAsked, 0);
    EXPECT_EQ(creds->prompted, 0);
}

INSTANTIATE_TEST_SUITE_P(Tampers, FinalServerToken, ::testing::ValuesIn(kTampers),
                         [](const ::testing::TestParamInfo<Tamper>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::kerberos::testing
