// A man in the middle between the client and a real smbd: a relay rewrites or
// drops chosen bytes, and whatever it changes without the keys is refused.

#include <gtest/gtest.h>

#include <iostream>

#include "platform/smb/error_table.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/session_setup.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/farm.h"
#include "tests/smb/harness.h"
#include "tests/smb/relay.h"

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<CountingCredentials> alice() {
    auto c = std::make_shared<CountingCredentials>();
    const FarmUser& u = Farm::get().user("tw_alice");
    auto creds = credentials(u.name, u.password);
    creds.domain.clear();
    c->known = creds;
    return c;
}

// A client for one farm server, through a relay with the given hook.
struct Mitm {
    explicit Mitm(const std::string& server, Relay::Hook hook, std::vector<Dialect> dialects = {})
        : relay(Farm::get().server(server).address, Farm::get().server(server).port,
                std::move(hook)) {
        options.credentials = alice();
        options.dialects = std::move(dialects);
        options.replyTimeout = 2000ms;
        options.connectTimeout = 2000ms;
        client = std::make_unique<SmbClient>(options, std::move(TcpTransport::create().value()));
    }
    std::string run(const std::string& share) {
        auto p = parseSharePath("\\\\" + relay.endpoint() + "\\" + share);
        if (!p.ok()) return toReport(p.error()).text();
        auto f = client->probe(p.value());
        return f.ok() ? "ok" : toReport(f.error()).text();
    }
    // Messages the client sent after its last SESSION_SETUP.
    std::vector<Command> sentAfterLogon() const {
        std::vector<Command> out;
        for (const Header& h : relay.clientMessages()) {
            if (h.command == Command::SessionSetup)
                out.clear();
            else
                out.push_back(h.command);
        }
        return out;
    }
    Relay relay;
    SmbOptions options;
    std::unique_ptr<SmbClient> client;
};

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The final SESSION_SETUP answer of a password logon, claiming guest or null.
class Downgrade : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(Downgrade, PasswordLogonAnsweredAsGuestOrNullIsRefused) {
    const std::uint16_t flag = GetParam();
    Mitm m("signed", [flag](Direction d, Bytes f) -> std::optional<Bytes> {
        if (d == Direction::ToClient && commandOf(f) == Command::SessionSetup &&
            statusOf(f) == ntstatus::kSuccess) {
            put16(f, kHeaderSize + 2, get16(f, kHeaderSize + 2) | flag);
        }
        return f;
    });
    EXPECT_EQ(m.run("C$"), "70 Permission denied");
    EXPECT_EQ(m.run("C$"), "70 Permission denied");
    EXPECT_EQ(m.sentAfterLogon(), std::vector<Command>{});
}

INSTANTIATE_TEST_SUITE_P(Flags, Downgrade,
                         ::testing::Values(sessionflags::kIsGuest, sessionflags::kIsNull),
                         [](const ::testing::TestParamInfo<std::uint16_t>& i) {
                             return i.param == sessionflags::kIsGuest ? "guest" : "null";
                         });

TEST(Mitm, UntouchedTrafficGivesTheValues) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Mitm m("signed", {});
    EXPECT_EQ(m.run("C$"), "ok");
    EXPECT_EQ(m.run("D$"), "70 Permission denied");
    EXPECT_TRUE(m.client->signing());
}

// A reply on the signed session replaced by an unsigned or re-signed failure.
struct Forgery {
    Command command;
    std::uint32_t status;
    bool keepSignedFlag;  // the flag stays, the signature is garbage
    const char* name;
};

class ForgedReply : public ::testing::TestWithParam<Forgery> {};

TEST_P(ForgedReply, IsAnInvalidReplyAndEndsTheSession) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    const Forgery fg = GetParam();
    bool forged = false;
    Mitm m("signed", [fg, &forged](Direction d, Bytes f) -> std::optional<Bytes> {
        if (d != Direction::ToClient || forged || commandOf(f) != fg.command) return f;
        forged = true;
        // Header of the real reply, an error body, a new status.
        Bytes out(f.begin(), f.begin() + kHeaderSize);
        put32(out, 8, fg.status);
        put32(out, 20, 0);  // no compound
        std::uint32_t flags = out[16] | (out[17] << 8) | (out[18] << 16) | (out[19] << 24);
        flags = fg.keepSignedFlag ? (flags | hdrflags::kSigned) : (flags & ~hdrflags::kSigned);
        put32(out, 16, flags);
        for (std::size_t i = kSignatureOffset; i < kSignatureOffset + kSignatureSize; ++i)
            out[i] = fg.keepSignedFlag ? 0x5A : 0;
        const std::uint8_t body[9] = {9, 0, 0, 0, 0, 0, 0, 0, 0};
        out.insert(out.end(), body, body + sizeof body);
        return out;
    });
    const std::string r = m.run("C$");
    EXPECT_EQ(r.substr(0, 26), "75 Path/File access error ") << r;
    // The session is over: the next share is not asked for.
    const auto before = m.relay.clientMessages().size();
    EXPECT_EQ(m.run("C$"), r);
    EXPECT_EQ(m.relay.clientMessages().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedReply,
    ::testing::Values(
        Forgery{Command::TreeConnect, ntstatus::kBadNetworkName, false, "bad_network_name"},
        Forgery{Command::TreeConnect, ntstatus::kAccessDenied, false, "access_denied"},
        Forgery{Command::TreeConnect, ntstatus::kBadNetworkName, true, "bad_network_name_bad_mac"},
        Forgery{Command::Create, ntstatus::kNoMediaInDevice, false, "compound_no_media"},
        Forgery{Command::Create, ntstatus::kAccessDenied, true, "compound_denied_bad_mac"}),
    [](const ::testing::TestParamInfo<Forgery>& i) { return std::string(i.param.name); });

// ---- one flight per server ---------------------------------------------------------------

struct Flight {
    const char* server;
    bool password;
    std::vector<Dialect> dialects;
    int bursts;
    const char* name;
};

class OneFlight : public ::testing::TestWithParam<Flight> {};

// Under wine a logon without a password first tries a guest logon that
// wine's NTLM cannot finish, then the anonymous one: one burst more.
int extraGuestBursts(bool password) { return !password && underWine() ? 1 : 0; }

TEST_P(OneFlight, FiveSharesOfOneServerInAFewRoundTrips) {
    const Flight fl = GetParam();
    if (fl.password) TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Mitm m(fl.server, {}, fl.dialects);
    if (!fl.password) m.options.credentials = nullptr;
    m.client = std::make_unique<SmbClient>(m.options, std::move(TcpTransport::create().value()));
    const FarmServer& server = Farm::get().server(fl.server);
    std::vector<SharePath> paths;
    std::vector<std::string> names;
    for (const auto& [name, share] : server.shares) {
        if (share.fileSystem.empty() || names.size() == 5) continue;
        names.push_back(name);
        paths.push_back(parseSharePath("\\\\" + m.relay.endpoint() + "\\" + name).value());
    }
    ASSERT_EQ(paths.size(), 5u);
    auto answers = m.client->probeMany(paths);
    ASSERT_EQ(answers.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(answers[i].ok()) << names[i] << ": " << toReport(answers[i].error()).text();
        const FarmShare& want = server.shares.at(names[i]);
        EXPECT_EQ(answers[i].value().bytes.total, want.total) << names[i];
        EXPECT_EQ(answers[i].value().bytes.free, want.free) << names[i];
        EXPECT_EQ(answers[i].value().volumeLabel, want.volume) << names[i];
    }
    m.client.reset();
    m.relay.waitUntilClosed();
    EXPECT_EQ(m.relay.clientBursts(), fl.bursts + extraGuestBursts(fl.password));
    EXPECT_EQ(m.relay.connections(), 1);
    std::cout << fl.name << ": " << m.relay.clientBursts() << " client bursts for five shares\n";
}

// Bursts: NEGOTIATE, two SESSION_SETUP legs, every share's TREE_CONNECT with
// its queries as one chain, and the closing TREE_DISCONNECTs with LOGOFF.
INSTANTIATE_TEST_SUITE_P(
    Servers, OneFlight,
    ::testing::Values(Flight{"guest", false, {}, 5, "guest_311"},
                      Flight{"guest", false, {Dialect::Smb210}, 5, "guest_210"},
                      // 3.0.2 confirms its negotiation first: the trees need a burst of their own.
                      Flight{"guest", true, {Dialect::Smb302}, 6, "user_302"}),
    [](const ::testing::TestParamInfo<Flight>& i) { return std::string(i.param.name); });

std::vector<SharePath> sharesOf(const Mitm& m, std::initializer_list<const char*> names) {
    std::vector<SharePath> out;
    for (const char* n : names)
        out.push_back(parseSharePath("\\\\" + m.relay.endpoint() + "\\" + n).value());
    return out;
}

// A server that connects the tree but fails the rest of the chain, as one
// that does not take a TREE_CONNECT at its head would: the queries go again
// in a burst of their own, and the values are the same.
TEST(OneFlight, ServerThatRefusesTheChainIsAskedInTwoBursts) {
    int refused = 0;
    Mitm m("guest", [&refused](Direction d, Bytes f) -> std::optional<Bytes> {
        if (d != Direction::ToClient || commandOf(f) != Command::TreeConnect) return f;
        std::uint32_t next = f[20] | (f[21] << 8) | (f[22] << 16) | (f[23] << 24);
        if (next == 0) return f;
        // The TREE_CONNECT answer stays; each later one becomes INVALID_PARAMETER.
        Bytes out(f.begin(), f.begin() + next);
        std::size_t at = next;
        while (at < f.size()) {
            const std::uint32_t n = f[at + 20] | (f[at + 21] << 8) | (f[at + 22] << 16) |
                                    (static_cast<std::uint32_t>(f[at + 23]) << 24);
            Bytes msg(f.begin() + at, f.begin() + at + kHeaderSize);
            put32(msg, 8, ntstatus::kInvalidParameter);
            const std::uint8_t body[9] = {9, 0, 0, 0, 0, 0, 0, 0, 0};
            msg.insert(msg.end(), body, body + sizeof body);
            if (n != 0) msg.resize((msg.size() + 7) & ~std::size_t{7}, 0);
            put32(msg, 20, n != 0 ? static_cast<std::uint32_t>(msg.size()) : 0);
            out.insert(out.end(), msg.begin(), msg.end());
            ++refused;
            if (n == 0) break;
            at += n;
        }
        return out;
    });
    m.options.credentials = nullptr;
    m.client = std::make_unique<SmbClient>(m.options, std::move(TcpTransport::create().value()));
    auto answers = m.client->probeMany(sharesOf(m, {"C$", "D$", "F$"}));
    const FarmServer& server = Farm::get().server("guest");
    const char* names[] = {"C$", "D$", "F$"};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(answers[i].ok()) << names[i] << ": " << toReport(answers[i].error()).text();
        EXPECT_EQ(answers[i].value().volumeLabel, server.shares.at(names[i]).volume);
        EXPECT_EQ(answers[i].value().bytes.free, server.shares.at(names[i]).free);
    }
    m.client.reset();
    m.relay.waitUntilClosed();
    EXPECT_EQ(refused, 15);
    EXPECT_EQ(m.relay.clientBursts(), 6 + extraGuestBursts(false));
}

// A guest session is unsigned: the CREATE reply of a chain made to name
// another tree than the one its TREE_CONNECT made is refused, as is every
// share after it.
TEST(OneFlight, AChainReplyOfAnotherTreeIsAnInvalidReply) {
    bool rewritten = false;
    Mitm m("guest", [&rewritten](Direction d, Bytes f) -> std::optional<Bytes> {
        if (d != Direction::ToClient || rewritten || commandOf(f) != Command::TreeConnect) return f;
        const std::uint32_t next = f[20] | (f[21] << 8) | (f[22] << 16) | (f[23] << 24);
        if (next == 0) return f;
        f[next + 36] ^= 0x01;  // the CREATE reply's TreeId
        rewritten = true;
        return f;
    });
    m.options.credentials = nullptr;
    m.client = std::make_unique<SmbClient>(m.options, std::move(TcpTransport::create().value()));
    auto answers = m.client->probeMany(sharesOf(m, {"C$", "D$"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(rewritten);
    for (const auto& a : answers) {
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(toReport(a.error()).text(),
                  "75 Path/File access error (invalid reply: a reply for another tree)");
    }
}

// A share that wants encryption on a session that does not seal everything:
// its chain went in the clear, so its queries go again, sealed.
TEST(OneFlight, ShareThatWantsEncryptionIsAskedAgainSealed) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    Mitm m("sealedshare", {});
    auto answers = m.client->probeMany(sharesOf(m, {"C$", "D$"}));
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0].ok()) << toReport(answers[0].error()).text();
    ASSERT_TRUE(answers[1].ok()) << toReport(answers[1].error()).text();
    EXPECT_EQ(answers[0].value().volumeLabel, "SEALED SHARE");
    EXPECT_EQ(answers[1].value().volumeLabel, "PLAIN");
    m.client.reset();
    m.relay.waitUntilClosed();
    EXPECT_EQ(m.relay.clientBursts(), 6);
}

// The client's dialect list rewritten on the way to the server.
struct Rewrite {
    std::vector<Dialect> offered;
    std::uint16_t from, to;
    const char* expected;
    const char* name;
};

class DialectListRewritten : public ::testing::TestWithParam<Rewrite> {};

TEST_P(DialectListRewritten, IsSeen) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    const Rewrite rw = GetParam();
    bool rewritten = false;
    Mitm m(
        "signed",
        [rw, &rewritten](Direction d, Bytes f) -> std::optional<Bytes> {
            if (d != Direction::ToServer || commandOf(f) != Command::Negotiate) return f;
            const std::size_t list = kHeaderSize + 36;
            const std::uint16_t count = get16(f, kHeaderSize + 2);
            for (std::size_t i = 0; i < count; ++i) {
                if (get16(f, list + 2 * i) == rw.from) {
                    put16(f, list + 2 * i, rw.to);
                    rewritten = true;
                }
            }
            return f;
        },
        rw.offered);
    const std::string r = m.run("C$");
    EXPECT_TRUE(rewritten || rw.from == 0);
    if (std::string(rw.expected) == "75") {
        EXPECT_EQ(r.substr(0, 26), "75 Path/File access error ") << r;
        EXPECT_EQ(m.run("C$"), r);
    } else {
        EXPECT_EQ(r, rw.expected);
    }
}

const std::vector<Dialect> kAll = {Dialect::Smb202, Dialect::Smb210, Dialect::Smb300,
                                   Dialect::Smb302, Dialect::Smb311};

INSTANTIATE_TEST_SUITE_P(
    Cases, DialectListRewritten,
    ::testing::Values(Rewrite{{Dialect::Smb300, Dialect::Smb302}, 0, 0, "ok", "untouched"},
                      // 3.0.2 taken out: the server picks 3.0, which the client did offer.
                      Rewrite{{Dialect::Smb300, Dialect::Smb302}, 0x0302, 0x0300, "75", "to_300"},
                      Rewrite{kAll, 0x0311, 0x0302, "75", "311_to_302"},
                      // 3.1.1 still chosen: its preauth hash no longer matches.
                      Rewrite{kAll, 0x0202, 0x0210, "75", "311_list_changed"}),
    [](const ::testing::TestParamInfo<Rewrite>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarnwick::smb::testing
