// Kerberos logons against a real Samba AD domain controller: the ticket is
// used with no password anywhere, the server proves itself, and every
// fallback to NTLM happens only before anything was sent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "harness.h"
#include "smb/error_table.h"
#include "smb/frame.h"
#include "smb/ntstatus.h"
#include "smb/smb_client.h"
#include "smb/tcp_transport.h"

extern char** environ;

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

struct Dc {
    bool up = false;
    std::string state, host, address, domain;
    std::map<std::string, std::string> passwords;
    struct Share {
        std::uint64_t total = 0, free = 0;
        std::string fileSystem, volume;
    };
    std::map<std::string, Share> shares;
};

const Dc& dc() {
    static const Dc d = [] {
        Dc d;
        const char* path = std::getenv("TARNWICK_ADDC");
        QFile f(QString::fromUtf8(path ? path : ""));
        if (path == nullptr || !f.open(QIODevice::ReadOnly)) return d;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        d.state = std::string(path).substr(0, std::string(path).rfind('/'));
        d.host = o.value("host").toString().toStdString();
        d.address = o.value("address").toString().toStdString();
        d.domain = o.value("domain").toString().toStdString();
        const QJsonObject users = o.value("users").toObject();
        for (auto it = users.begin(); it != users.end(); ++it) {
            d.passwords[it.key().toStdString()] =
                it.value().toObject().value("password").toString().toStdString();
        }
        const QJsonObject shares = o.value("shares").toObject();
        for (auto it = shares.begin(); it != shares.end(); ++it) {
            const QJsonObject s = it.value().toObject();
            d.shares[it.key().toStdString()] =
                Dc::Share{static_cast<std::uint64_t>(s.value("expect_total").toDouble()),
                          static_cast<std::uint64_t>(s.value("expect_free").toDouble()),
                          s.value("fstype").toString().toStdString(),
                          s.value("expect_volume").toString().toStdString()};
        }
        d.up = !d.host.empty();
        return d;
    }();
    return d;
}

int spawnWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Kerberos : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dc().up) GTEST_SKIP() << "no domain controller (it needs root)";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ccache_ = dc().state + "/cc-" + info->test_suite_name() + "-" + info->name();
        for (char& c : ccache_) c = c == '/' && &c > &ccache_[dc().state.size()] ? '_' : c;
        std::remove(ccache_.c_str());
        setenv("KRB5CCNAME", ("FILE:" + ccache_).c_str(), 1);
    }
    void TearDown() override { std::remove(ccache_.c_str()); }

    void kinit(const std::string& user, const char* lifetime = nullptr) {
        std::vector<std::string> argv = {TARNWICK_ADDC_SCRIPT, "kinit",  "--state",
                                         dc().state,           "--user", user,
                                         "--ccache",           ccache_};
        if (lifetime != nullptr) {
            argv.push_back("--lifetime");
            argv.push_back(lifetime);
        }
        ASSERT_EQ(spawnWait(argv), 0);
    }

    // The domain user's password, known to the service up front.
    std::shared_ptr<CountingCredentials> password() {
        auto c = std::make_shared<CountingCredentials>();
        c->known = credentials("tw_user", dc().passwords.at("tw_user"));
        c->known->domain = dc().domain;
        return c;
    }

    struct Outcome {
        std::string report;
        std::optional<LogonKind> logon;
        bool signing = false;
    };
    Outcome probe(const std::string& host, const std::string& share,
                  std::shared_ptr<CountingCredentials> creds = nullptr,
                  std::vector<Dialect> dialects = {}) {
        SmbOptions options;
        options.credentials = std::move(creds);
        options.dialects = std::move(dialects);
        options.replyTimeout = 3000ms;
        SmbClient client(options, std::move(TcpTransport::create().value()));
        auto p = parseSharePath("\\\\" + host + "\\" + share);
        auto f = client.probe(p.value());
        Outcome o{f.ok() ? "ok" : toReport(f.failure()).text(), client.logonKind(),
                  client.signing()};
        if (f.ok()) {
            const Dc::Share& s = dc().shares.at(share);
            EXPECT_EQ(f.value().bytes.total, s.total);
            EXPECT_EQ(f.value().bytes.free, s.free);
            EXPECT_EQ(f.value().fileSystem, s.fileSystem);
            EXPECT_EQ(f.value().volumeLabel, s.volume);
        }
        return o;
    }

    std::string ccache_;
};

TEST_F(Kerberos, TicketLogsOnWithEveryDialectAndNoPassword) {
    kinit("tw_user");
    for (Dialect d :
         {Dialect::Smb202, Dialect::Smb210, Dialect::Smb300, Dialect::Smb302, Dialect::Smb311}) {
        for (const char* share : {"C$", "D$"}) {
            Outcome o = probe(dc().host, share, nullptr, {d});
            EXPECT_EQ(o.report, "ok") << dialectName(d) << " " << share;
            EXPECT_EQ(o.logon, LogonKind::Kerberos) << dialectName(d);
            EXPECT_TRUE(o.signing) << dialectName(d);
        }
    }
}

TEST_F(Kerberos, TicketOfAUserTheShareRefusesIs70WithNoFallback) {
    kinit("tw_other");
    auto creds = password();
    EXPECT_EQ(probe(dc().host, "C$", creds).report, "70 Permission denied");
    EXPECT_EQ(creds->knownCount, 0);
    EXPECT_EQ(creds->askedCount, 0);
}

TEST_F(Kerberos, ServerListedByAddressFallsBackToNtlm) {
    kinit("tw_user");
    Outcome o = probe(dc().address, "C$", password());
    EXPECT_EQ(o.report, "ok");
    EXPECT_EQ(o.logon, LogonKind::Ntlm);
    EXPECT_EQ(probe(dc().address, "C$").report, "70 Permission denied");
}

TEST_F(Kerberos, NoTicketFallsBackToNtlmWithTheDomainPassword) {
    Outcome o = probe(dc().host, "D$", password());
    EXPECT_EQ(o.report, "ok");
    EXPECT_EQ(o.logon, LogonKind::Ntlm);
    EXPECT_TRUE(o.signing);
    EXPECT_EQ(probe(dc().host, "D$").report, "70 Permission denied");
}

TEST_F(Kerberos, ExpiredTicketFallsBackToNtlm) {
    kinit("tw_user", "1s");
    std::this_thread::sleep_for(2500ms);
    Outcome o = probe(dc().host, "C$", password());
    EXPECT_EQ(o.report, "ok");
    EXPECT_EQ(o.logon, LogonKind::Ntlm);
}

// Relays one connection to the DC's port 445 and lets a hook edit the
// frames the server sends back.
class Relay {
  public:
    explicit Relay(std::function<void(Bytes&)> edit) : edit_(std::move(edit)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, dc().address.c_str(), &a.sin_addr);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    void run() {
        pollfd l{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&l, 1, 100) <= 0) {
        }
        if (stop_) return;
        int client = ::accept(listen_, nullptr, nullptr);
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(445);
        inet_pton(AF_INET, dc().address.c_str(), &a.sin_addr);
        ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
        Bytes fromServer;
        while (!stop_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0) continue;
            std::uint8_t buf[65536];
            if (fds[0].revents) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                (void)!::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (fds[1].revents) {
                ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                fromServer.insert(fromServer.end(), buf, buf + n);
                // Pass on whole frames, each through the hook.
                while (fromServer.size() >= 4) {
                    std::size_t len = (std::size_t{fromServer[1]} << 16) |
                                      (std::size_t{fromServer[2]} << 8) | fromServer[3];
                    if (fromServer.size() < 4 + len) break;
                    Bytes frame(fromServer.begin(), fromServer.begin() + 4 + len);
                    fromServer.erase(fromServer.begin(), fromServer.begin() + 4 + len);
                    edit_(frame);
                    (void)!::send(client, frame.data(), frame.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    std::function<void(Bytes&)> edit_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Kerberos, TamperedFinalServerTokenIsRefused) {
    kinit("tw_user");
    bool tampered = false;
    Relay relay([&](Bytes& frame) {
        auto h = decodeHeader(ByteView(frame).from(4));
        if (!h.ok() || h.value().command != Command::SessionSetup ||
            h.value().status != ntstatus::kSuccess) {
            return;
        }
        // The last byte of the security buffer lies inside the AP-REP.
        const std::size_t offset = loadLe16(&frame[4 + kHeaderSize + 4]);
        const std::size_t length = loadLe16(&frame[4 + kHeaderSize + 6]);
        if (length > 0 && 4 + offset + length <= frame.size()) {
            frame[4 + offset + length - 1] ^= 0x01;
            tampered = true;
        }
    });
    auto creds = password();
    Outcome o = probe(dc().host + ":" + std::to_string(relay.port()), "C$", creds);
    EXPECT_TRUE(tampered);
    EXPECT_EQ(o.report, "70 Permission denied");
    EXPECT_EQ(creds->knownCount, 0);  // no fallback once the server has seen the ticket
}

TEST_F(Kerberos, UntamperedRelayStillWorks) {
    kinit("tw_user");
    Relay relay([](Bytes&) {});
    Outcome o = probe(dc().host + ":" + std::to_string(relay.port()), "C$");
    EXPECT_EQ(o.report, "ok");
    EXPECT_EQ(o.logon, LogonKind::Kerberos);
}

}  // namespace
}  // namespace tarnwick::smb::testing

// nss_wrapper must be preloaded before the process starts, so the test runs
// itself once more with the DC's client environment from addc.json.
int main(int argc, char** argv) {
    const char* addc = std::getenv("TARNWICK_ADDC");
    if (addc != nullptr && std::getenv("TARNWICK_ADDC_ENV_SET") == nullptr) {
        QFile f(QString::fromUtf8(addc));
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject env =
                QJsonDocument::fromJson(f.readAll()).object().value("env").toObject();
            for (auto it = env.begin(); it != env.end(); ++it) {
                setenv(it.key().toUtf8().constData(), it.value().toString().toUtf8().constData(),
                       1);
            }
            setenv("TARNWICK_ADDC_ENV_SET", "1", 1);
            execv("/proc/self/exe", argv);
            std::perror("execv");
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
