// The real TCP transport against scripted peers on 127.0.0.1: deadlines,
// refusals and cancel, measured on the clock. The Windows build's transport
// (Winsock) meets the same peers; running out of descriptors or local ports
// is staged with POSIX means only.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/smb/harness.h"
#include "tests/smb/loopback_peer.h"

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

struct Timed {
    std::string report;
    Clock::duration elapsed;
};

Timed probe(drivequery::DriveQueryService& service, const std::string& path) {
    auto start = Clock::now();
    auto d = service.GetDrive(path);
    return Timed{d.ok() ? "ok" : d.error().text(), Clock::now() - start};
}

std::unique_ptr<drivequery::DriveQueryService> tcpService(
    std::chrono::milliseconds reply, std::chrono::milliseconds connect = 3000ms) {
    SmbOptions options;
    options.kerberos = false;
    options.replyTimeout = reply;
    options.connectTimeout = connect;
    options.makeAuthenticator = [](LogonKind kind, const std::string&,
                                   const drivequery::Credentials* c) {
        return makeFakeAuthenticator(kind, c);
    };
    SmbDriveQueryFactory factory(options);
    return std::move(factory.create().value());
}

std::string at(std::uint16_t port, const char* share = "C$") {
    return "\\\\127.0.0.1:" + std::to_string(port) + "\\" + share;
}

#ifndef _WIN32
// Every descriptor of the process in use (a low limit, filled up), until it goes.
class NoDescriptorsLeft {
  public:
    NoDescriptorsLeft() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
    }
    ~NoDescriptorsLeft() {
        for (int fd : fds_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> fds_;
};

struct Exhaustion {
    bool serviceFirst;  // the service exists before the descriptors run out
    const char* host;
    const char* name;
};

class OutOfDescriptors : public ::testing::TestWithParam<Exhaustion> {};

TEST_P(OutOfDescriptors, Is75WithTheSystemsReasonNever76) {
    LoopbackPeer peer([](ByteView) { return Bytes(); });
    const std::string path =
        std::string("\\\\") + GetParam().host + ":" + std::to_string(peer.port()) + "\\C$";
    std::unique_ptr<drivequery::DriveQueryService> service;
    if (GetParam().serviceFirst) service = tcpService(1000ms);
    std::string outcome;
    {
        NoDescriptorsLeft none;
        if (!service) {
            SmbOptions options;
            options.kerberos = false;
            auto made = SmbDriveQueryFactory(options).create();
            if (made.ok())
                service = std::move(made.value());
            else
                outcome = made.error().text();
        }
        if (service) outcome = probe(*service, path).report;
    }
    EXPECT_EQ(outcome, "75 Path/File access error (network error: Too many open files)");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOfDescriptors,
                         ::testing::Values(Exhaustion{true, "127.0.0.1", "socket"},
                                           Exhaustion{false, "127.0.0.1", "service_and_socket"},
                                           Exhaustion{true, "localhost", "resolver"}),
                         [](const ::testing::TestParamInfo<Exhaustion>& i) {
                             return std::string(i.param.name);
                         });

// In a child of its own, in a network namespace of its own whose ephemeral
// port range is one port that is already taken: connect() finds no local
// port left. That is this machine's shortage, never "path not found".
TEST(Loopback, NoLocalPortLeftIs75Never76) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        const int ctl = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        if (ctl < 0 || ::ioctl(ctl, SIOCGIFFLAGS, &lo) != 0) ::_exit(10);
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        if (::ioctl(ctl, SIOCSIFFLAGS, &lo) != 0) ::_exit(11);
        const int range = ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
        if (range < 0 || ::write(range, "40000 40000\n", 12) != 12) ::_exit(12);
        ::close(range);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(39000);  // outside the one-port range
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ::_exit(13);
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(14);
        auto service = tcpService(1000ms);
        const std::string outcome = probe(*service, at(ntohs(a.sin_port))).report;
        if (outcome == "75 Path/File access error (network error: Cannot assign requested address)")
            ::_exit(0);
        std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(Loopback, ServerAnsweringJustInTimeIsBoundAsAWhole) {
    // Every answer comes before the reply bound: no single wait ends, but the
    // server's own deadline does. Unbounded, the 24 letters would take 74 round
    // trips (over 7 s); the deadline leaves room for the first letter's five,
    // and each answer for its bound, on a loaded machine too.
    const auto answerAfter = 100ms, reply = 500ms, deadline = 1500ms;
    FakeServer server{FakeServerConfig{}};
    LoopbackPeer peer([&](ByteView b) {
        Bytes out = server.onBytes(b);
        if (!out.empty()) std::this_thread::sleep_for(answerAfter);
        return out;
    });
    SmbOptions options;
    options.kerberos = false;
    options.replyTimeout = reply;
    options.serverDeadline = deadline;
    options.makeAuthenticator = [](LogonKind kind, const std::string&,
                                   const drivequery::Credentials* c) {
        return makeFakeAuthenticator(kind, c);
    };
    auto service = std::move(SmbDriveQueryFactory(options).create().value());
    const auto start = Clock::now();
    std::vector<std::string> reports;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::string share = std::string(1, letter) + "$";
        reports.push_back(probe(*service, at(peer.port(), share.c_str())).report);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(reports.front(), "ok");
    EXPECT_EQ(reports.back(), "75 Path/File access error (no reply in time)");
    EXPECT_LT(elapsed, deadline + reply + 1s);
    // Once the time is up the rest answer at once, each the same.
    const auto firstLate = std::find(reports.begin(), reports.end(), reports.back());
    EXPECT_TRUE(std::all_of(firstLate, reports.end(),
                            [&](const std::string& r) { return r == reports.back(); }));
}

TEST(Loopback, FakeServerAnswersOverTcp) {
    FakeServer server{FakeServerConfig{}};
    LoopbackPeer peer([&](ByteView b) { return server.onBytes(b); });
    auto service = tcpService(2000ms);
    EXPECT_EQ(probe(*service, at(peer.port())).report, "ok");
    EXPECT_EQ(probe(*service, at(peer.port(), "D$")).report, "ok");
    EXPECT_EQ(peer.connections(), 1);
}

TEST(Loopback, NothingListeningIs76AtOnce) {
    auto service = tcpService(2000ms);
    Timed t = probe(*service, at(closedLoopbackPort()));
    EXPECT_EQ(t.report, "76 Path not found");
#ifdef _WIN32
    // Windows itself tries a refused connect again for about 2 s (wine does not).
    EXPECT_LT(t.elapsed, 3s);
#else
    EXPECT_LT(t.elapsed, 1s);
#endif
}

TEST(Loopback, ListenerThatNeverAnswersTimesOutWithinTheBound) {
    LoopbackPeer peer(nullptr);
    auto service = tcpService(1000ms);
    Timed t = probe(*service, at(peer.port()));
    EXPECT_EQ(t.report, "75 Path/File access error (no reply in time)");
    EXPECT_GE(t.elapsed, 1000ms);
    EXPECT_LT(t.elapsed, 3s);
    // The broken connection answers the next letter at once, the same way:
    // well inside the one reply bound a new attempt would wait.
    Timed again = probe(*service, at(peer.port(), "D$"));
    EXPECT_EQ(again.report, t.report);
    EXPECT_LT(again.elapsed, 500ms);
}

TEST(Loopback, PeerThatStopsMidReplyTimesOutWithinTheBound) {
    FakeServer server{FakeServerConfig{}};
    // The NEGOTIATE reply is over 200 bytes: stop after 100 of them.
    LoopbackPeer peer([&](ByteView b) { return server.onBytes(b); }, 100);
    auto service = tcpService(300ms);
    Timed t = probe(*service, at(peer.port()));
    EXPECT_EQ(t.report, "75 Path/File access error (no reply in time)");
    EXPECT_LT(t.elapsed, 2s);
}

TEST(Loopback, CancelFromAnotherThreadEndsTheWaitAtOnce) {
    LoopbackPeer peer(nullptr);
    auto service = tcpService(30000ms);
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        service->cancel();
    });
    Timed t = probe(*service, at(peer.port()));
    canceller.join();
    EXPECT_EQ(t.report, "75 Path/File access error (cancelled)");
    EXPECT_LT(t.elapsed, 2s);
}

TEST(Loopback, ConnectThatGetsNoAnswerGivesUpAtTheConnectBound) {
    // A listener that never accepts, its queue filled: the kernel drops the next SYN.
    std::uint16_t port = 0;
    const SocketHandle listener = listenTcp("127.0.0.1", 0, port);
    ASSERT_NE(listener, kNoSocket);
    std::vector<SocketHandle> fillers;
    for (int i = 0; i < 4; ++i) fillers.push_back(startConnectTcp("127.0.0.1", port));
    std::this_thread::sleep_for(50ms);
    auto service = tcpService(2000ms, 400ms);
    Timed t = probe(*service, at(port));
    for (SocketHandle c : fillers) closeSocket(c);
    closeSocket(listener);
    // Either the SYN was dropped (the connect bound ends it) or the kernel
    // completed the handshake into a queue nobody reads (the reply bound does).
    if (t.report == "76 Path not found") {
        EXPECT_GE(t.elapsed, 400ms);
        EXPECT_LT(t.elapsed, 1500ms);
    } else {
        EXPECT_EQ(t.report, "75 Path/File access error (no reply in time)");
        EXPECT_LT(t.elapsed, 4s);
    }
}

}  // namespace
}  // namespace tarnwick::smb::testing
