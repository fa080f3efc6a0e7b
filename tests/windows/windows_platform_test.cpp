// The Windows build's own platform pieces, run under wine (or on Windows):
// code pages, the list file read as bytes, locked secrets, Winsock, SSPI.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivequery/secret.h"
#include "platform/smb/gss_auth.h"
#include "platform/smb/resolver.h"
#include "platform/smb/share_path.h"
#include "platform/smb/socket.h"
#include "platform/smb/tcp_transport.h"
#include "serverlist/charset.h"
#include "serverlist/list_text.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

struct Conversion {
    const char* name;
    const char* from;
    const char* to;
    std::string in;
    std::string out;
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class CodePages : public ::testing::TestWithParam<Conversion> {};

TEST_P(CodePages, ConvertsWithTheSystemTables) {
    const Conversion& c = GetParam();
    auto t = serverlist::Transcoder::open(c.from, c.to);
    ASSERT_NE(t, nullptr) << c.from << " -> " << c.to;
    EXPECT_EQ(t->convert(c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CodePages,
    ::testing::Values(
        // データ in Shift-JIS (code page 932) and back
        Conversion{"Cp932ToUtf8", "CP932", "UTF-8", "\x83\x66\x81\x5B\x83\x5E",
                   "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"},
        Conversion{"Utf8ToCp932", "UTF-8", "CP932", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
                   "\x83\x66\x81\x5B\x83\x5E"},
        // é in Windows-1252, named two ways
        Conversion{"Cp1252ToUtf8", "CP1252", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
        Conversion{"Windows1252ToUtf8", "windows-1252", "UTF-8", "caf\xE9", "caf\xC3\xA9"},
        // what the target cannot hold becomes '?'
        Conversion{"UnmappableBecomesQuestionMark", "UTF-8", "CP1252", "\xE3\x83\x87", "?"},
        // a stray byte in UTF-8 becomes U+FFFD
        Conversion{"StrayByteBecomesReplacement", "UTF-8", "UTF-8", "a\xFFz", "a\xEF\xBF\xBDz"}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

TEST(CodePages, UnknownNamesOpenNothing) {
    EXPECT_EQ(serverlist::Transcoder::open("CP99999", "UTF-8"), nullptr);
    EXPECT_EQ(serverlist::Transcoder::open("UTF-8", "no-such-set"), nullptr);
}

TEST(CodePages, TheLocaleIsTheAnsiCodePage) {
    const UINT acp = GetACP();
    const std::string expected = acp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(acp);
    EXPECT_EQ(serverlist::LocaleCodeset(), expected);
    EXPECT_TRUE(serverlist::IsUtf8Compatible("UTF-8"));
    EXPECT_TRUE(serverlist::IsUtf8Compatible("CP65001"));
    EXPECT_FALSE(serverlist::IsUtf8Compatible("CP932"));
}

// The file is read as bytes: Windows' text mode would turn CR LF into LF and
// stop at a Ctrl-Z.
TEST(ListFile, ReadsBytesAsTheyAreUnderAUtf8Path) {
    wchar_t dir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
    const std::wstring wpath = std::wstring(dir) + L"tw-\x30EA\x30B9\x30C8.txt";  // リスト
    FILE* f = _wfopen(wpath.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes =
        "one\r\ntwo,127.0.0.2\rthree\n\x1A"
        "four\r\n";
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);

    const int n = WideCharToMultiByte(CP_UTF8, 0, wpath.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wpath.c_str(), -1, path.data(), n, nullptr, nullptr);
    std::string reason;
    auto lines = serverlist::ReadListFile(path, reason);
    _wremove(wpath.c_str());
    ASSERT_TRUE(lines.has_value()) << reason;
    ASSERT_EQ(lines->size(), 4u);
    EXPECT_EQ((*lines)[0].name, "one");
    EXPECT_EQ((*lines)[1].name, "two");
    EXPECT_EQ((*lines)[1].address, "127.0.0.2");
    EXPECT_EQ((*lines)[2].name, "three");
    EXPECT_EQ((*lines)[3].name,
              "\x1A"
              "four");
}

TEST(Secrets, LiveInLockedPagesOfTheirOwn) {
    drivequery::Secret a(std::string("Alice-9-pw"));
    drivequery::Secret b = a;
    EXPECT_EQ(b.reveal(), "Alice-9-pw");
    EXPECT_NE(static_cast<const void*>(a.c_str()), static_cast<const void*>(b.c_str()));
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(a.c_str(), &info, sizeof info), 0u);
    EXPECT_EQ(info.BaseAddress, static_cast<const void*>(a.c_str()));  // a page of its own
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    // Unlocking succeeds only for pages that were locked; lock them again after.
    ASSERT_TRUE(VirtualUnlock(const_cast<char*>(a.c_str()), 1));
    ASSERT_TRUE(VirtualLock(const_cast<char*>(a.c_str()), 1));
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.reveal(), "Alice-9-pw");
}

TEST(SharePaths, NumbersAreAddressesInEveryFormWinsockTakes) {
    for (const char* host : {"127.0.0.1", "10.1", "255.255.255.255", "::1", "fd00::15"})
        EXPECT_TRUE(smb::isIpAddress(host)) << host;
    for (const char* host : {"fileserver1", "server.example", "999.1.1.1.1", ""})
        EXPECT_FALSE(smb::isIpAddress(host)) << host;
}

// A listening socket on a free loopback port that never accepts.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
    Listener() {
        EXPECT_TRUE(smb::socketsReady());
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(s, 4), 0);
        int len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { closesocket(s); }
};

TEST(Winsock, AClosedPortIsUnreachableAtOnce) {
    std::uint16_t port = 0;
    {
        Listener gone;
        port = gone.port;
    }
    auto t = smb::TcpTransport::create();
    ASSERT_TRUE(t.ok());
    const auto start = smb::Clock::now();
    smb::Status st = t.value()->connect("127.0.0.1", port, smb::Clock::now() + 3s);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, smb::FailureKind::Unreachable) << st.error().detail;
    // Windows itself retries a refused connect for about 2 s before it gives up.
    EXPECT_LT(smb::Clock::now() - start, 3s);
}

TEST(Winsock, AServerThatNeverAnswersTimesOutAndCancelEndsAWait) {
    Listener mute;
    auto t = smb::TcpTransport::create();
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.value()->connect("127.0.0.1", mute.port, smb::Clock::now() + 3s).ok());
    std::uint8_t byte = 0;
    smb::Status st = t.value()->receive(&byte, 1, smb::Clock::now() + 200ms);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, smb::FailureKind::Timeout);

    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        t.value()->cancel();
    });
    const auto start = smb::Clock::now();
    st = t.value()->receive(&byte, 1, smb::Clock::now() + 10s);
    canceller.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, smb::FailureKind::Cancelled);
    EXPECT_LT(smb::Clock::now() - start, 2s);
}

TEST(Winsock, ANameThatDoesNotExistFailsToResolve) {
    std::atomic<bool> cancelled{false};
    auto r = smb::resolveHost("no-such-host.invalid", 445, smb::Clock::now() + 5s, cancelled);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().kind == smb::FailureKind::Resolve ||
                r.error().kind == smb::FailureKind::Io)
        << r.error().detail;
}

// SSPI: the first token of each kind, made before anything is sent.
TEST(Sspi, GuestStartsAnNtlmExchange) {
    auto a = smb::makeGuestAuthenticator("server1");
    auto first = a->start();
    ASSERT_TRUE(first.ok()) << first.error().detail;
    const std::string token(first.value().begin(), first.value().end());
    const std::size_t at = token.find(std::string("NTLMSSP\0", 8));
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(token.size(), at + 12);
    EXPECT_EQ(token[at + 8], 1);  // NEGOTIATE_MESSAGE
    EXPECT_TRUE(a->sessionKey().empty());
}

TEST(Sspi, KerberosWithoutATicketFailsBeforeAnythingIsSent) {
    for (const char* host : {"server1.invalid", "127.0.0.1"}) {
        auto a = smb::makeKerberosAuthenticator(host);
        auto first = a->start();
        ASSERT_FALSE(first.ok()) << host;
        EXPECT_EQ(first.error().kind, smb::FailureKind::Auth) << host;
    }
}

// A server's token that is not well formed never reaches SSPI, which trusts
// its lengths: the client's own check refuses it as an invalid reply, for the
// password logon (Negotiate) and the guest logon (NTLM) alike.
TEST(Sspi, AChallengeThatIsNotWellFormedIsRefusedBeforeSspiSeesIt) {
    // An NTLMSSP CHALLENGE whose target name lies far outside the message.
    smb::Bytes challenge = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
    const std::uint8_t targetName[8] = {2, 0, 2, 0, 0xF0, 0xFF, 0, 0};
    challenge.insert(challenge.end(), targetName, targetName + 8);
    challenge.resize(48, 0);
    drivequery::Credentials c{"", "tw_alice", drivequery::Secret(std::string("pw"))};
    std::vector<std::unique_ptr<smb::Authenticator>> logons;
    logons.push_back(smb::makeNtlmAuthenticator("server1", c));
    logons.push_back(smb::makeGuestAuthenticator("server1"));
    for (auto& a : logons) {
        auto first = a->start();
        ASSERT_TRUE(first.ok()) << first.error().detail;
        auto next = a->step(challenge);
        ASSERT_FALSE(next.ok()) << smb::logonName(a->kind());
        EXPECT_EQ(next.error().kind, smb::FailureKind::Malformed)
            << smb::logonName(a->kind()) << ": " << next.error().detail;
    }
}

TEST(Sspi, AGuestOrNullAnswerToAPasswordLogonIsRefused) {
    drivequery::Credentials c{"", "tw_alice", drivequery::Secret(std::string("pw"))};
    auto a = smb::makeNtlmAuthenticator("server1", c);
    auto first = a->start();
    ASSERT_TRUE(first.ok()) << first.error().detail;
    smb::Status st = a->finish({}, true);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, smb::FailureKind::Auth);
}

}  // namespace
}  // namespace tarnwick
