// The client against the in-process fake server: values over every dialect
// with signing and encryption, the logon order, and replies that are forged,
// garbled, cut short or never come.

#include <gtest/gtest.h>

#include "platform/smb/frame.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/session_setup.h"
#include "platform/smb/tree_connect.h"
#include "tests/smb/harness.h"

namespace tarnwick::smb::testing {
namespace {

using drivequery::ErrorReport;

std::string report(const drivequery::Result<drivequery::DriveInfo>& r) {
    return r.ok() ? std::string("ok") : r.error().text();
}

// ---- values over every dialect, signed and sealed ------------------------------------

struct Security {
    Dialect dialect;
    std::uint16_t sessionFlags;
    std::uint32_t shareFlags;
    const char* name;
};

class DialectTest : public ::testing::TestWithParam<Security> {};

TEST_P(DialectTest, ProbesTwoSharesOnOneSessionWithExactValues) {
    FakeServerConfig cfg;
    cfg.dialect = GetParam().dialect;
    cfg.cipher = Cipher::Aes128Gcm;
    cfg.sessionFlags = GetParam().sessionFlags;
    cfg.shareFlags = GetParam().shareFlags;
    cfg.label = "データ ボリューム";
    cfg.fileSystem = "ReFS";
    cfg.totalUnits = 5368709120ull;  // x 4096 bytes = 20 TiB
    cfg.freeUnits = 1;
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    auto service = h.service();
    ASSERT_NE(service, nullptr);
    for (const char* path : {"\\\\srv1:4450\\C$", "\\\\srv1:4450\\D$"}) {
        auto d = service->GetDrive(path);
        ASSERT_TRUE(d.ok()) << report(d);
        EXPECT_EQ(d.value().totalSize.value(), 21990232555520.0);
        EXPECT_EQ(d.value().freeSpace.value(), 4096.0);
        EXPECT_EQ(d.value().fileSystem.value(), "ReFS");
        EXPECT_EQ(d.value().volumeName.value(), "データ ボリューム");
        EXPECT_EQ(d.value().shareName.value(), std::string(path));
    }
    service.reset();
    EXPECT_EQ(h.connects, 1);
    EXPECT_EQ(h.server.logons(), 1);
    EXPECT_TRUE(h.server.loggedOff());
}

INSTANTIATE_TEST_SUITE_P(
    AllDialects, DialectTest,
    ::testing::Values(Security{Dialect::Smb202, 0, 0, "smb202_signed"},
                      Security{Dialect::Smb210, 0, 0, "smb210_signed"},
                      Security{Dialect::Smb300, 0, 0, "smb300_signed"},
                      Security{Dialect::Smb302, 0, 0, "smb302_signed"},
                      Security{Dialect::Smb311, 0, 0, "smb311_signed"},
                      Security{Dialect::Smb300, sessionflags::kEncryptData, 0, "smb300_sealed"},
                      Security{Dialect::Smb302, 0, shareflags::kEncryptData, "smb302_share_sealed"},
                      Security{Dialect::Smb311, sessionflags::kEncryptData, 0, "smb311_sealed"},
                      Security{Dialect::Smb311, 0, shareflags::kEncryptData,
                               "smb311_share_sealed"}),
    [](const ::testing::TestParamInfo<Security>& i) { return std::string(i.param.name); });

TEST(ScriptedPeer, CcmIsUsedWhen311NegotiatesIt) {
    FakeServerConfig cfg;
    cfg.cipher = Cipher::Aes128Ccm;
    cfg.sessionFlags = sessionflags::kEncryptData;
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "ok");
}

TEST(ScriptedPeer, ShareWantingEncryptionOnAGuestSessionIsAClearError) {
    FakeServerConfig cfg;
    cfg.shareFlags = shareflags::kEncryptData;
    Harness h(cfg);
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (the share requires encryption, which a guest logon "
              "cannot give)");
}

TEST(ScriptedPeer, MoreFreeSpaceThanTheDriveHoldsIsAnInvalidReply) {
    FakeServerConfig cfg;
    cfg.totalUnits = 1000;
    cfg.freeUnits = 1001;
    Harness h(cfg);
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (invalid reply: more free space than the drive holds)");
}

TEST(ScriptedPeer, SeveralSharesAtOnceAnswerInTheirOrder) {
    FakeServerConfig cfg;
    cfg.treeStatus["Q$"] = ntstatus::kBadNetworkName;
    cfg.label = "DATA";
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    auto service = h.service();
    auto answers = service->GetDrives(
        {"\\\\srv\\C$", "\\\\srv\\Q$", "srv\\D$", "\\\\srv\\IPC$", "\\\\srv\\E$"});
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(report(answers[0]), "ok");
    EXPECT_EQ(report(answers[1]), "76 Path not found");
    EXPECT_EQ(report(answers[2]), "76 Path not found");
    EXPECT_EQ(report(answers[3]), "76 Path not found");
    ASSERT_EQ(report(answers[4]), "ok");
    EXPECT_EQ(answers[4].value().volumeName.value(), "DATA");
    EXPECT_EQ(answers[4].value().shareName.value(), "\\\\srv\\E$");
    EXPECT_EQ(answers[0].value().totalSize.value(), 262144.0 * 8 * 512);
    service.reset();
    EXPECT_EQ(h.connects, 1);
    EXPECT_EQ(h.server.logons(), 1);
    EXPECT_TRUE(h.server.loggedOff());
}

TEST(ScriptedPeer, PipeShareIsNotADrive) {
    Harness h(FakeServerConfig{});
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\IPC$")), "76 Path not found");
}

// ---- the logon order -------------------------------------------------------------------

TEST(LogonOrder, KnownCredentialsAreUsedWithoutAsking) {
    Harness h(FakeServerConfig{});
    h.creds->known = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "ok");
    EXPECT_EQ(h.server.logonKinds(), std::vector<std::string>{"ntlm"});
    EXPECT_EQ(h.creds->askedCount, 0);
}

TEST(LogonOrder, WithoutCredentialsAGuestLogonComesFirst) {
    Harness h(FakeServerConfig{});
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "ok");
    EXPECT_EQ(h.server.logonKinds(), std::vector<std::string>{"guest"});
    EXPECT_EQ(h.creds->askedCount, 0);
}

TEST(LogonOrder, ShareThatTurnsGuestsAwayAsksOnceThenUsesTheCredentials) {
    FakeServerConfig cfg;
    cfg.guestDenied = {"D$", "E$"};
    Harness h(cfg);
    h.creds->asked = credentials("alice", "pw");
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), "ok");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), "ok");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\E$")), "ok");
    EXPECT_EQ(h.creds->askedCount, 1);
    EXPECT_EQ(h.server.logonKinds(), (std::vector<std::string>{"guest", "ntlm"}));
}

TEST(LogonOrder, NoCredentialsForADeniedShareIs70AndTheGuestSessionGoesOn) {
    FakeServerConfig cfg;
    cfg.guestDenied = {"D$"};
    Harness h(cfg);
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), "70 Permission denied");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), "ok");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), "70 Permission denied");
    EXPECT_EQ(h.creds->askedCount, 1);
    EXPECT_EQ(h.server.logons(), 1);
}

TEST(LogonOrder, WrongPasswordIs70ForEveryLetterWithoutAskingAgain) {
    FakeServerConfig cfg;
    cfg.allowGuest = false;
    Harness h(cfg);
    h.creds->asked = credentials("alice", "wrong");
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), "70 Permission denied");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), "70 Permission denied");
    EXPECT_EQ(h.creds->askedCount, 1);
    EXPECT_EQ(h.server.logonKinds(), (std::vector<std::string>{"guest", "anonymous", "ntlm"}));
}

TEST(LogonOrder, WrongKnownPasswordAsksOnceForAnother) {
    FakeServerConfig cfg;
    cfg.allowGuest = false;
    Harness h(cfg);
    h.creds->known = credentials("alice", "stale");
    h.creds->asked = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "ok");
    // Refused, the server is tried as anyone else would be before others are asked for.
    EXPECT_EQ(h.server.logonKinds(),
              (std::vector<std::string>{"ntlm", "guest", "anonymous", "ntlm"}));
    EXPECT_EQ(h.creds->askedCount, 1);
}

TEST(LogonOrder, WrongKnownPasswordOnAServerThatTakesGuestsScansAsGuest) {
    Harness h(FakeServerConfig{});
    h.creds->known = credentials("alice", "stale");
    h.creds->asked = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "ok");
    EXPECT_EQ(h.server.logonKinds(), (std::vector<std::string>{"ntlm", "guest"}));
    EXPECT_EQ(h.creds->askedCount, 0);
}

TEST(LogonOrder, TheSamePasswordIsNeverSentTwiceToOneServer) {
    FakeServerConfig cfg;
    cfg.allowGuest = false;
    Harness h(cfg);
    // A provider that breaks its contract and offers the refused details again.
    h.creds->known = credentials("alice", "typo");
    h.creds->asked = credentials("alice", "typo");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "70 Permission denied");
    EXPECT_EQ(h.server.logonKinds(), (std::vector<std::string>{"ntlm", "guest", "anonymous"}));
    EXPECT_EQ(h.creds->askedCount, 1);
}

// How a logon with the provider's details ended, as the provider is told.
struct OutcomeCase {
    const char* name;
    std::uint32_t status;  // the final SESSION_SETUP status
    drivequery::LogonOutcome outcome;
};

class LogonOutcomeReport : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(LogonOutcomeReport, TheProviderLearnsHowItsDetailsFared) {
    FakeServerConfig cfg;
    cfg.allowGuest = false;
    cfg.logonStatus = GetParam().status;
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    (void)report(h.service()->GetDrive("\\\\srv\\C$"));
    ASSERT_FALSE(h.creds->outcomes.empty());
    EXPECT_EQ(h.creds->outcomes.front(), GetParam().outcome);
    EXPECT_EQ(h.creds->outcomes.size(), 1u);  // sent once
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LogonOutcomeReport,
    ::testing::Values(
        OutcomeCase{"Accepted", 0, drivequery::LogonOutcome::Accepted},
        OutcomeCase{"LogonFailure", ntstatus::kLogonFailure, drivequery::LogonOutcome::Refused},
        OutcomeCase{"LockedOut", ntstatus::kAccountLockedOut, drivequery::LogonOutcome::Ended},
        OutcomeCase{"Disabled", ntstatus::kAccountDisabled, drivequery::LogonOutcome::Ended},
        OutcomeCase{"PasswordExpired", ntstatus::kPasswordExpired, drivequery::LogonOutcome::Ended},
        OutcomeCase{"Restriction", ntstatus::kAccountRestriction, drivequery::LogonOutcome::Ended}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LogonOrder, ServerThatRefusesGuestsWithNoOneToAskIs70) {
    FakeServerConfig cfg;
    cfg.allowGuest = false;
    Harness h(cfg);
    h.options.credentials = nullptr;
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "70 Permission denied");
}

TEST(LogonOrder, KerberosTicketIsPreferred) {
    Harness h(FakeServerConfig{});
    h.options.kerberos = true;
    h.kerberosTicket = true;
    h.creds->known = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv1\\C$")), "ok");
    EXPECT_EQ(h.server.logonKinds(), std::vector<std::string>{"kerberos"});
}

TEST(LogonOrder, NoTicketFallsBackBeforeAnythingIsSent) {
    Harness h(FakeServerConfig{});
    h.options.kerberos = true;
    h.creds->known = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv1\\C$")), "ok");
    EXPECT_EQ(h.authenticators[LogonKind::Kerberos], 1);
    EXPECT_EQ(h.server.logonKinds(), std::vector<std::string>{"ntlm"});
}

TEST(LogonOrder, RejectedKerberosDoesNotFallBack) {
    FakeServerConfig cfg;
    cfg.acceptKerberos = false;
    Harness h(cfg);
    h.options.kerberos = true;
    h.kerberosTicket = true;
    h.creds->known = credentials("alice", "pw");
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv1\\C$")), "70 Permission denied");
    EXPECT_EQ(h.server.logonKinds(), std::vector<std::string>{"kerberos"});
}

TEST(LogonOrder, ServerThatCannotProveItselfIsRefusedWithoutFallingBack) {
    Harness h(FakeServerConfig{});
    h.options.kerberos = true;
    h.kerberosTicket = true;
    h.unprovenServer = true;
    h.creds->known = credentials("alice", "pw");
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv1\\C$")), "70 Permission denied");
    EXPECT_EQ(report(service->GetDrive("\\\\srv1\\D$")), "70 Permission denied");
    EXPECT_EQ(h.server.logonKinds(), std::vector<std::string>{"kerberos"});
    EXPECT_EQ(h.server.treeConnects(), 0);
}

TEST(LogonOrder, AddressesSkipKerberos) {
    Harness h(FakeServerConfig{});
    h.options.kerberos = true;
    h.kerberosTicket = true;
    for (const char* path : {"\\\\127.0.0.9\\C$", "\\\\[::1]:4450\\C$"}) {
        EXPECT_EQ(report(h.service()->GetDrive(path)), "ok") << path;
    }
    EXPECT_EQ(h.authenticators[LogonKind::Kerberos], 0);
}

// ---- one connection per scan, failures remembered ---------------------------------------

TEST(ScriptedPeer, UnreachableHostAnswersEveryLaterLetterAtOnceWithTheSame76) {
    Harness h(FakeServerConfig{});
    h.connectFailure = fail(FailureKind::Unreachable, "refused");
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), "76 Path not found");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), "76 Path not found");
    EXPECT_EQ(h.connects, 1);
}

TEST(ScriptedPeer, MissingShareIs76AndTheSessionServesTheNext) {
    FakeServerConfig cfg;
    cfg.treeStatus = {
        {"X$", ntstatus::kBadNetworkName}, {"Y$", ntstatus::kNoMediaInDevice}, {"Z$", 0xC000009A}};
    Harness h(cfg);
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\X$")), "76 Path not found");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\Y$")), "71 Disk not ready");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\Z$")),
              "75 Path/File access error (STATUS_INSUFFICIENT_RESOURCES)");
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), "ok");
    EXPECT_EQ(h.connects, 1);
}

TEST(ScriptedPeer, MalformedPathIs76WithoutConnecting) {
    Harness h(FakeServerConfig{});
    EXPECT_EQ(report(h.service()->GetDrive("srv\\C$")), "76 Path not found");
    EXPECT_EQ(h.connects, 0);
}

TEST(ScriptedPeer, CancelledServiceAnswersAtOnce) {
    Harness h(FakeServerConfig{});
    auto service = h.service();
    service->cancel();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), "75 Path/File access error (cancelled)");
}

// ---- replies a client must not believe ---------------------------------------------------

// Rewrites the first reply to `command`, once.
std::function<Bytes(Command, Bytes)> onceFor(Command command, std::function<void(Bytes&)> edit) {
    auto done = std::make_shared<bool>(false);
    return [=](Command c, Bytes frame) {
        if (c == command && !*done) {
            *done = true;
            edit(frame);
        }
        return frame;
    };
}

struct Forgery {
    const char* name;
    Command command;
    std::function<void(Bytes&)> edit;
    bool closed;  // the peer hangs up after its bytes (else it falls silent)
    const char* expected;
    bool guest = false;  // an unsigned session, so the decoders see the bytes
};

class ForgeryTest : public ::testing::TestWithParam<Forgery> {};

constexpr std::size_t kBody = kFramePrefixSize + kHeaderSize;  // body offset in a frame

TEST_P(ForgeryTest, BecomesAnErrorReport) {
    FakeServerConfig cfg;
    Harness h(cfg);
    if (!GetParam().guest) h.creds->known = credentials("alice", "pw");
    h.closedWhenDrained = GetParam().closed;
    h.server.mutate = onceFor(GetParam().command, GetParam().edit);
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), GetParam().expected);
    // The stream is not trusted after that: the next letter fails the same way.
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ForgeryTest,
    ::testing::Values(
        Forgery{"garbage", Command::Negotiate,
                [](Bytes& f) { f = Bytes{0, 0, 0, 8, 'H', 'T', 'T', 'P', '/', '1', '.', '1'}; },
                true, "75 Path/File access error (invalid reply: not an SMB2 reply)"},
        Forgery{"not_direct_tcp", Command::Negotiate, [](Bytes& f) { f[0] = 0x85; }, true,
                "75 Path/File access error (invalid reply: not an SMB frame)"},
        Forgery{"huge_frame", Command::Negotiate,
                [](Bytes& f) {
                    f[1] = 0xFF;
                    f[2] = 0xFF;
                    f[3] = 0xFF;
                },
                true, "75 Path/File access error (invalid reply: reply too large)"},
        Forgery{"cut_short_then_closed", Command::Create, [](Bytes& f) { f.resize(f.size() / 2); },
                true, "75 Path/File access error (connection closed by the server)"},
        Forgery{"cut_short_then_silent", Command::Create, [](Bytes& f) { f.resize(f.size() / 2); },
                false, "75 Path/File access error (no reply in time)"},
        Forgery{"no_reply", Command::TreeConnect, [](Bytes& f) { f.clear(); }, false,
                "75 Path/File access error (no reply in time)"},
        Forgery{"security_buffer_outside", Command::Negotiate,
                [](Bytes& f) {
                    f[kBody + 58] = 0xFF;
                    f[kBody + 59] = 0x7F;
                },
                true,
                "75 Path/File access error (invalid reply: NEGOTIATE security buffer outside the "
                "message)"},
        Forgery{"dialect_not_offered", Command::Negotiate,
                [](Bytes& f) {
                    f[kBody + 4] = 0xFF;
                    f[kBody + 5] = 0x02;
                },
                true,
                "75 Path/File access error (invalid reply: server chose a dialect that was not "
                "offered)"},
        Forgery{"query_output_outside", Command::Create,
                [](Bytes& f) {
                    // The first QUERY_INFO of the compound claims 64 KiB of output.
                    std::size_t q = kFramePrefixSize + loadLe32(&f[kFramePrefixSize + 20]);
                    f[q + kHeaderSize + 6] = 0xFF;
                },
                true,
                "75 Path/File access error (invalid reply: QUERY_INFO output outside the message)",
                true},
        Forgery{"signature_flipped", Command::Create,
                [](Bytes& f) { f[kFramePrefixSize + 48] ^= 0x01; }, true,
                "75 Path/File access error (reply signature does not match)"},
        Forgery{"body_changed_under_signature", Command::TreeConnect,
                [](Bytes& f) { f[kBody + 4] ^= 0x80; }, true,
                "75 Path/File access error (reply signature does not match)"},
        Forgery{"signature_stripped", Command::TreeConnect,
                [](Bytes& f) {
                    f[kFramePrefixSize + 16] &= ~0x08;
                    std::fill(f.begin() + kFramePrefixSize + 48, f.begin() + kFramePrefixSize + 64,
                              0);
                },
                true, "75 Path/File access error (reply signature does not match)"},
        Forgery{"wrong_message_id", Command::TreeConnect,
                [](Bytes& f) { f[kFramePrefixSize + 24] ^= 0x40; }, true,
                "75 Path/File access error (invalid reply: a reply to no request)"},
        Forgery{"request_echoed", Command::TreeConnect,
                [](Bytes& f) { f[kFramePrefixSize + 16] &= ~0x01; }, true,
                "75 Path/File access error (invalid reply: a request instead of a reply)"},
        Forgery{"compound_next_outside", Command::Create,
                [](Bytes& f) { f[kFramePrefixSize + 22] = 0x40; }, true,
                "75 Path/File access error (invalid reply: bad NextCommand in a compound reply)"}),
    [](const ::testing::TestParamInfo<Forgery>& i) { return std::string(i.param.name); });

// ---- every reply of a share's compound belongs to it ---------------------------------------

// The message at `index` of a compound reply frame (prefix included): its offset.
std::size_t messageAt(const Bytes& f, int index) {
    std::size_t at = kFramePrefixSize;
    for (int i = 0; i < index; ++i) at += loadLe32(&f[at + 20]);
    return at;
}

struct Stranger {
    const char* name;
    bool oneFlight;     // the TREE_CONNECT heads the chain (else the queries go alone)
    int message;        // within the frame of the queries: 0 is the first
    std::size_t field;  // header offset: 36 the TreeId, 40 the SessionId
    const char* expected;
};

class StrangerInTheChain : public ::testing::TestWithParam<Stranger> {};

// A guest session is unsigned: a reply of another tree or session could pass
// for the share's own.
TEST_P(StrangerInTheChain, IsAnInvalidReply) {
    const Stranger c = GetParam();
    Harness h(FakeServerConfig{});
    h.closedWhenDrained = true;
    const Command head = c.oneFlight ? Command::TreeConnect : Command::Create;
    h.server.mutate = onceFor(head, [c](Bytes& f) {
        const std::size_t at = messageAt(f, c.message) + c.field;
        f[at] ^= 0x01;
    });
    auto service = h.service();
    if (c.oneFlight) {
        auto answers = service->GetDrives({"\\\\srv\\C$", "\\\\srv\\D$"});
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(report(answers[0]), c.expected);
        EXPECT_EQ(report(answers[1]), c.expected);
    } else {
        EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), c.expected);
        EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), c.expected);
    }
}

constexpr std::size_t kTreeId = 36;
constexpr std::size_t kSessionId = 40;
constexpr const char* kOtherTree =
    "75 Path/File access error (invalid reply: a reply for another tree)";
constexpr const char* kOtherSession =
    "75 Path/File access error (invalid reply: a reply for another session)";

INSTANTIATE_TEST_SUITE_P(
    Cases, StrangerInTheChain,
    ::testing::Values(Stranger{"chain_create_tree", true, 1, kTreeId, kOtherTree},
                      Stranger{"chain_query_tree", true, 3, kTreeId, kOtherTree},
                      Stranger{"chain_close_tree", true, 5, kTreeId, kOtherTree},
                      Stranger{"chain_create_session", true, 1, kSessionId, kOtherSession},
                      Stranger{"alone_create_tree", false, 0, kTreeId, kOtherTree},
                      Stranger{"alone_query_tree", false, 2, kTreeId, kOtherTree},
                      Stranger{"alone_query_session", false, 2, kSessionId, kOtherSession}),
    [](const ::testing::TestParamInfo<Stranger>& i) { return std::string(i.param.name); });

// ---- the negotiation confirmed under the session's signature (3.0, 3.0.2) ----------------

struct Confirmation {
    Dialect dialect;
    Dialect claimed;  // 2.0.2: the server repeats the real choice
    std::uint32_t status;
    bool unsigned_;
    const char* expected;
    const char* name;
};

class NegotiationCheck : public ::testing::TestWithParam<Confirmation> {};

TEST_P(NegotiationCheck, AfterTheFirstTreeConnect) {
    const Confirmation c = GetParam();
    FakeServerConfig cfg;
    cfg.dialect = c.dialect;
    cfg.validatedDialect = c.claimed;
    cfg.validateStatus = c.status;
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    if (c.unsigned_) {
        h.server.mutate = onceFor(Command::Ioctl, [](Bytes& f) {
            f[kFramePrefixSize + 16] &= ~0x08;
            std::fill(f.begin() + kFramePrefixSize + kSignatureOffset,
                      f.begin() + kFramePrefixSize + kSignatureOffset + kSignatureSize, 0);
        });
    }
    auto service = h.service();
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\C$")), c.expected);
    EXPECT_EQ(report(service->GetDrive("\\\\srv\\D$")), c.expected);
    EXPECT_EQ(h.server.validations(), 1);

    // The same in one flight, where the confirmation goes with the queries.
    Harness batch(cfg);
    batch.creds->known = credentials("alice", "pw");
    batch.server.mutate =
        h.server.mutate
            ? onceFor(Command::Ioctl,
                      [](Bytes& f) {
                          f[kFramePrefixSize + 16] &= ~0x08;
                          std::fill(
                              f.begin() + kFramePrefixSize + kSignatureOffset,
                              f.begin() + kFramePrefixSize + kSignatureOffset + kSignatureSize, 0);
                      })
            : nullptr;
    auto answers = batch.service()->GetDrives({"\\\\srv\\C$", "\\\\srv\\D$", "\\\\srv\\Q$"});
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& a : answers) EXPECT_EQ(report(a), c.expected);
    EXPECT_EQ(batch.server.validations(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiationCheck,
    ::testing::Values(
        Confirmation{Dialect::Smb300, Dialect::Smb202, 0, false, "ok", "smb300_confirmed"},
        Confirmation{Dialect::Smb302, Dialect::Smb202, 0, false, "ok", "smb302_confirmed"},
        Confirmation{
            Dialect::Smb300, Dialect::Smb302, 0, false,
            "75 Path/File access error (invalid reply: negotiation was altered on the way)",
            "smb300_other_dialect"},
        Confirmation{Dialect::Smb302, Dialect::Smb202, ntstatus::kAccessDenied, false,
                     "75 Path/File access error (invalid reply: negotiation not confirmed "
                     "(STATUS_ACCESS_DENIED))",
                     "smb302_refused"},
        Confirmation{Dialect::Smb302, Dialect::Smb202, ntstatus::kAccessDenied, true,
                     "75 Path/File access error (reply signature does not match)",
                     "smb302_unsigned_refusal"},
        // Servers that do not implement the check say so under the session's
        // signature; only that, or a refusal, is the server's own word.
        Confirmation{Dialect::Smb300, Dialect::Smb202, ntstatus::kNotSupported, false, "ok",
                     "smb300_not_implemented"},
        Confirmation{Dialect::Smb302, Dialect::Smb202, 0xC0000010 /* INVALID_DEVICE_REQUEST */,
                     false, "ok", "smb302_invalid_device_request"},
        Confirmation{Dialect::Smb302, Dialect::Smb202, ntstatus::kNotSupported, true,
                     "75 Path/File access error (reply signature does not match)",
                     "smb302_unsigned_not_implemented"}),
    [](const ::testing::TestParamInfo<Confirmation>& i) { return std::string(i.param.name); });

TEST(ScriptedPeer, GuestSessionsAnd311AreNotAskedToConfirm) {
    for (Dialect d : {Dialect::Smb302, Dialect::Smb311}) {
        FakeServerConfig cfg;
        cfg.dialect = d;
        Harness h(cfg);
        if (d == Dialect::Smb311) h.creds->known = credentials("alice", "pw");
        EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")), "ok");
        EXPECT_EQ(h.server.validations(), 0);
    }
}

TEST(ScriptedPeer, UnsignedFinalLogonReplyIsRejected) {
    Harness h(FakeServerConfig{});
    h.creds->known = credentials("alice", "pw");
    h.closedWhenDrained = true;
    auto done = std::make_shared<int>(0);
    h.server.mutate = [done](Command c, Bytes f) {
        // The second SESSION_SETUP reply is the final one.
        if (c == Command::SessionSetup && ++*done == 2) {
            f[kFramePrefixSize + 16] &= ~0x08;
        }
        return f;
    };
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (reply signature does not match)");
}

TEST(ScriptedPeer, TamperedEncryptedReplyIsRejected) {
    FakeServerConfig cfg;
    cfg.sessionFlags = sessionflags::kEncryptData;
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    h.closedWhenDrained = true;
    h.server.mutate = onceFor(Command::Create, [](Bytes& f) { f.back() ^= 0x01; });
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (reply signature does not match)");
}

TEST(ScriptedPeer, PlainReplyToAnEncryptedRequestIsRejected) {
    FakeServerConfig cfg;
    cfg.sessionFlags = sessionflags::kEncryptData;
    Harness h(cfg);
    h.creds->known = credentials("alice", "pw");
    h.closedWhenDrained = true;
    // Answer the encrypted TREE_CONNECT in the clear (and signed, as if unencrypted).
    h.server.mutate = onceFor(Command::TreeConnect, [](Bytes& f) {
        Bytes plain = framePrefix(kHeaderSize + 16);
        Bytes msg = replyMessage(Command::TreeConnect, 0, 3, 0x0000400000000012ull, 5,
                                 treeConnectReplyBody(1, 0));
        plain.insert(plain.end(), msg.begin(), msg.end());
        f = plain;
    });
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (invalid reply: an unencrypted reply to an encrypted "
              "request)");
}

TEST(ScriptedPeer, EndlessInterimRepliesAreBounded) {
    Harness h(FakeServerConfig{});
    h.closedWhenDrained = true;
    h.server.mutate = [](Command c, Bytes f) {
        if (c != Command::TreeConnect) return f;
        // Twenty STATUS_PENDING answers, never the final one.
        Header hd;
        hd.command = Command::TreeConnect;
        hd.status = ntstatus::kPending;
        hd.flags = hdrflags::kServerToRedir | hdrflags::kAsync;
        hd.messageId = loadLe64(&f[kFramePrefixSize + 24]);
        hd.asyncId = 7;
        hd.sessionId = loadLe64(&f[kFramePrefixSize + 40]);
        Writer w;
        encodeHeader(w, hd);
        w.bytes(errorReplyBody());
        Bytes out;
        for (int i = 0; i < 20; ++i) {
            Bytes p = framePrefix(w.size());
            out.insert(out.end(), p.begin(), p.end());
            out.insert(out.end(), w.data().begin(), w.data().end());
        }
        return out;
    };
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (invalid reply: too many interim replies)");
}

TEST(ScriptedPeer, EndlessUnaskedOplockBreaksAreBounded) {
    Harness h(FakeServerConfig{});
    h.closedWhenDrained = true;
    h.server.mutate = [](Command c, Bytes f) {
        if (c != Command::TreeConnect) return f;
        Header hd;
        hd.command = static_cast<Command>(0x0012);
        hd.flags = hdrflags::kServerToRedir;
        hd.messageId = ~0ull;
        Writer w;
        encodeHeader(w, hd);
        w.zeros(24);
        Bytes out;
        for (int i = 0; i < 20; ++i) {
            Bytes p = framePrefix(w.size());
            out.insert(out.end(), p.begin(), p.end());
            out.insert(out.end(), w.data().begin(), w.data().end());
        }
        return out;
    };
    EXPECT_EQ(report(h.service()->GetDrive("\\\\srv\\C$")),
              "75 Path/File access error (invalid reply: too many unasked oplock breaks)");
}

}  // namespace
}  // namespace tarnwick::smb::testing
