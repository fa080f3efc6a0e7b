// The client against real smbd servers of the test farm: exact values, every
// dialect, signing, encryption, each kind of logon, and each way a server can
// refuse, fail or not be there.

#include "tests/smb/farm.h"

#include <gtest/gtest.h>

#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/harness.h"

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

std::string path(const std::string& server, const std::string& share) {
    return "\\\\" + Farm::get().server(server).host + "\\" + share;
}

std::shared_ptr<CountingCredentials> alice(bool known = true, const std::string& password = "") {
    auto c = std::make_shared<CountingCredentials>();
    const FarmUser& u = Farm::get().user("tw_alice");
    auto creds = credentials(u.name, password.empty() ? u.password : password);
    creds.domain.clear();
    (known ? c->known : c->asked) = creds;
    return c;
}

// A client over real TCP for one server, with its logon facts at hand.
struct Probe {
    explicit Probe(std::shared_ptr<CountingCredentials> creds = nullptr,
                   std::vector<Dialect> dialects = {}) {
        options.credentials = std::move(creds);
        options.dialects = std::move(dialects);
        options.replyTimeout = 2000ms;
        options.connectTimeout = 2000ms;
        client = std::make_unique<SmbClient>(options, std::move(TcpTransport::create().value()));
    }
    // "ok" or the report's text.
    std::string run(const std::string& server, const std::string& share,
                    ShareFacts* out = nullptr) {
        auto p = parseSharePath(path(server, share));
        if (!p.ok()) return toReport(p.error()).text();
        auto f = client->probe(p.value());
        if (!f.ok()) return toReport(f.error()).text();
        if (out != nullptr) *out = f.value();
        return "ok";
    }
    SmbOptions options;
    std::unique_ptr<SmbClient> client;
};

void expectShare(const ShareFacts& f, const FarmShare& s) {
    EXPECT_EQ(f.bytes.total, s.total) << s.unc;
    EXPECT_EQ(f.bytes.free, s.free) << s.unc;
    EXPECT_EQ(f.fileSystem, s.fileSystem) << s.unc;
    EXPECT_EQ(f.volumeLabel, s.volume) << s.unc;
}

TEST(Farm, ExactValuesOfEveryShareOverOneGuestSession) {
    ASSERT_TRUE(Farm::get().loaded());
    Probe p;
    // NTFS, FAT32 with a spaced label, CDFS over 16 TiB with a Japanese label and a
    // full disk, FAT with an empty label, ReFS with one 512-byte block free.
    for (const char* share : {"C$", "D$", "E$", "F$", "G$"}) {
        ShareFacts f;
        ASSERT_EQ(p.run("guest", share, &f), "ok") << share;
        expectShare(f, Farm::get().server("guest").shares.at(share));
    }
    EXPECT_EQ(p.client->logonKind(), guestLogonKind());
    EXPECT_EQ(p.client->dialect(), Dialect::Smb311);
    EXPECT_FALSE(p.client->signing());
}

TEST(Farm, DriveQueryServiceAnswersAllFiveProperties) {
    SmbOptions options;
    options.replyTimeout = 2000ms;
    SmbDriveQueryFactory factory(options);
    auto service = std::move(factory.create().value());
    const FarmShare& s = Farm::get().server("guest").shares.at("D$");
    auto d = service->GetDrive(path("guest", "D$"));
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(d.value().freeSpace.value(), static_cast<double>(s.free));
    EXPECT_EQ(d.value().totalSize.value(), static_cast<double>(s.total));
    EXPECT_EQ(d.value().fileSystem.value(), "FAT32");
    EXPECT_EQ(d.value().volumeName.value(), "My Data Disk");
    EXPECT_EQ(d.value().shareName.value(), path("guest", "D$"));
}

class FarmDialect : public ::testing::TestWithParam<Dialect> {};

TEST_P(FarmDialect, GuestAndSignedUserLogons) {
    Probe guest(nullptr, {GetParam()});
    ShareFacts f;
    ASSERT_EQ(guest.run("guest", "C$", &f), "ok");
    expectShare(f, Farm::get().server("guest").shares.at("C$"));
    EXPECT_EQ(guest.client->dialect(), GetParam());

    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Probe user(alice(), {GetParam()});
    ASSERT_EQ(user.run("signed", "C$", &f), "ok");
    expectShare(f, Farm::get().server("signed").shares.at("C$"));
    EXPECT_EQ(user.client->dialect(), GetParam());
    EXPECT_EQ(user.client->logonKind(), LogonKind::Ntlm);
    EXPECT_TRUE(user.client->signing());
}

TEST_P(FarmDialect, EncryptionRequiredByTheServer) {
    Probe p(alice(), {GetParam()});
    ShareFacts f;
    if (isSmb3(GetParam())) {
        TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
        ASSERT_EQ(p.run("sealed", "C$", &f), "ok");
        expectShare(f, Farm::get().server("sealed").shares.at("C$"));
        EXPECT_TRUE(p.client->encryptingAll());
    } else {
        // Samba refuses the logon of a dialect that cannot encrypt.
        EXPECT_EQ(p.run("sealed", "C$"), "70 Permission denied");
    }
}

TEST_P(FarmDialect, EncryptionRequiredByOneShare) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Probe p(alice(), {GetParam()});
    ShareFacts f;
    EXPECT_EQ(p.run("sealedshare", "C$", &f), isSmb3(GetParam()) ? "ok" : "70 Permission denied");
    if (isSmb3(GetParam())) expectShare(f, Farm::get().server("sealedshare").shares.at("C$"));
    ASSERT_EQ(p.run("sealedshare", "D$", &f), "ok");
    expectShare(f, Farm::get().server("sealedshare").shares.at("D$"));
    EXPECT_FALSE(p.client->encryptingAll());
}

INSTANTIATE_TEST_SUITE_P(Each, FarmDialect,
                         ::testing::Values(Dialect::Smb202, Dialect::Smb210, Dialect::Smb300,
                                           Dialect::Smb302, Dialect::Smb311),
                         [](const ::testing::TestParamInfo<Dialect>& i) {
                             std::string n = dialectName(i.param);
                             for (char& c : n) c = c == '.' ? '_' : c;
                             return "smb" + n;
                         });

TEST(Farm, ServerWithAnOlderMaximumGetsItsBestDialect) {
    Probe p;
    ASSERT_EQ(p.run("old", "C$"), "ok");
    EXPECT_EQ(p.client->dialect(), Dialect::Smb210);
}

TEST(Farm, ServerThatMapsNoOneToGuestGetsAnAnonymousLogon) {
    Probe p;
    ShareFacts f;
    ASSERT_EQ(p.run("anon", "C$", &f), "ok");
    expectShare(f, Farm::get().server("anon").shares.at("C$"));
    EXPECT_EQ(p.client->logonKind(), LogonKind::Anonymous);
}

TEST(Farm, UserWithPassword) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Probe p(alice());
    ShareFacts f;
    ASSERT_EQ(p.run("guest", "I$", &f), "ok");
    expectShare(f, Farm::get().server("guest").shares.at("I$"));
    EXPECT_EQ(p.client->logonKind(), LogonKind::Ntlm);
    EXPECT_TRUE(p.client->signing());
}

TEST(Farm, GuestTurnedAwayAsksForCredentialsOnce) {
    auto creds = alice(false);
    Probe p(creds);
    EXPECT_EQ(p.run("guest", "C$"), "ok");
    EXPECT_EQ(p.client->logonKind(), guestLogonKind());
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    EXPECT_EQ(p.run("guest", "I$"), "ok");
    EXPECT_EQ(p.client->logonKind(), LogonKind::Ntlm);
    EXPECT_EQ(p.run("guest", "H$"), "70 Permission denied");
    EXPECT_EQ(creds->askedCount, 1);
}

TEST(Farm, WrongPasswordIs70) {
    auto creds = alice(true, "not-the-password");
    Probe p(creds);
    EXPECT_EQ(p.run("signed", "C$"), "70 Permission denied");
    EXPECT_EQ(p.run("signed", "C$"), "70 Permission denied");
    EXPECT_EQ(creds->askedCount, 1);
}

TEST(Farm, NoCredentialsWhereALogonIsNeededIs70) {
    Probe p;
    EXPECT_EQ(p.run("signed", "C$"), "70 Permission denied");
}

TEST(Farm, ShareThatDeniesAccessIs70ForGuestAndUser) {
    Probe guest;
    EXPECT_EQ(guest.run("guest", "H$"), "70 Permission denied");
    EXPECT_EQ(guest.run("guest", "C$"), "ok");
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Probe user(alice());
    EXPECT_EQ(user.run("signed", "D$"), "70 Permission denied");
    EXPECT_EQ(user.run("signed", "C$"), "ok");
}

TEST(Farm, MissingShareIs76AndTheNextShareStillAnswers) {
    Probe p;
    EXPECT_EQ(p.run("guest", "Q$"), "76 Path not found");
    EXPECT_EQ(p.run("guest", "C$"), "ok");
}

TEST(Farm, NothingListeningIs76ForEveryLetter) {
    Probe p;
    auto start = Clock::now();
    EXPECT_EQ(p.run("dead", "C$"), "76 Path not found");
    EXPECT_EQ(p.run("dead", "D$"), "76 Path not found");
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Farm, ListenerThatNeverAnswersEndsAtTheReplyBound) {
    Probe p;
    auto start = Clock::now();
    EXPECT_EQ(p.run("mute", "C$"), "75 Path/File access error (no reply in time)");
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 4s);
}

TEST(Farm, SomethingThatIsNotSmbIs75) {
    Probe p;
    EXPECT_EQ(p.run("junk", "C$"), "75 Path/File access error (invalid reply: not an SMB frame)");
}

}  // namespace
}  // namespace tarnwick::smb::testing
