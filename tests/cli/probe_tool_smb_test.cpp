// tarnwick-probe as an admin runs it, against the farm: the table it prints,
// its exit status, the password on standard input, and that the password is
// never echoed back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "tests/smb/farm.h"
#include "tests/smb/relay.h"

extern char** environ;

namespace tarnwick::smb::testing {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with stdin fed from input and extra environment; collects both outputs.
Outcome run(const std::vector<std::string>& argv, const std::string& input = "",
            const std::vector<std::string>& extraEnv = {}) {
    std::vector<char*> env;
    for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return Outcome{};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    if (rc != 0) return r;
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kHeader =
    "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n";

std::string unc(const std::string& server, const std::string& share) {
    return "\\\\" + Farm::get().server(server).host + "\\" + share;
}

std::string row(const std::string& server, const std::string& share) {
    const FarmShare& s = Farm::get().server(server).shares.at(share);
    return unc(server, share) + "\t" + std::to_string(s.free) + "\t" + std::to_string(s.total) +
           "\t" + s.fileSystem + "\t" + s.volume + "\t" + unc(server, share) + "\t\n";
}

TEST(ProbeTool, PrintsOneLinePerPathAndZeroWhenAllAnswer) {
    Outcome r = run({TARNWICK_PROBE, unc("guest", "C$"), unc("guest", "E$"), unc("guest", "F$")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + row("guest", "C$") + row("guest", "E$") + row("guest", "F$"));
}

TEST(ProbeTool, FailuresFillTheLastColumnAndExitOne) {
    Outcome r = run({TARNWICK_PROBE, unc("dead", "C$"), unc("guest", "Q$"), unc("guest", "D$")});
    EXPECT_EQ(r.status, 1);
    // The server nothing answers at says why; the share the server does not have does not.
    EXPECT_EQ(r.out,
              kHeader + unc("dead", "C$") + "\t\t\t\t\t\t76 Path not found (connection refused)\n" +
                  unc("guest", "Q$") + "\t\t\t\t\t\t76 Path not found\n" + row("guest", "D$"));
}

TEST(ProbeTool, PasswordFromStandardInputIsUsedAndNeverShown) {
    const FarmUser& u = Farm::get().user("tw_alice");
    Outcome r = run({TARNWICK_PROBE, "--verbose", "--user", u.name, "--password-stdin",
                     unc("signed", "C$"), unc("guest", "I$")},
                    u.password + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + row("signed", "C$") + row("guest", "I$"));
    EXPECT_NE(r.err.find(Farm::get().server("signed").host + ": logon ntlm, dialect 3.1.1, signed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find(u.password), std::string::npos);
    EXPECT_EQ(r.err.find(u.password), std::string::npos);
}

TEST(ProbeTool, WrongPasswordIs70) {
    const FarmUser& u = Farm::get().user("tw_alice");
    Outcome r = run({TARNWICK_PROBE, "--user", u.name, "--password-stdin", unc("signed", "C$")},
                    "Wrong-Password-7\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kHeader + unc("signed", "C$") + "\t\t\t\t\t\t70 Permission denied\n");
    EXPECT_EQ(r.err.find("Wrong-Password-7"), std::string::npos);
}

TEST(ProbeTool, NoCredentialIsPickedUpFromElsewhere) {
    // gss-ntlmssp would take a default identity from this file; the probe must not.
    const FarmUser& u = Farm::get().user("tw_alice");
    const std::string file = ::testing::TempDir() + "tarnwick-ntlm-user-file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, ":%s:%s\n", u.name.c_str(), u.password.c_str());
    std::fclose(f);
    Outcome r =
        run({TARNWICK_PROBE, "--verbose", unc("signed", "C$")}, "", {"NTLM_USER_FILE=" + file});
    std::remove(file.c_str());
    EXPECT_EQ(r.out, kHeader + unc("signed", "C$") + "\t\t\t\t\t\t70 Permission denied\n");
    EXPECT_EQ(r.err.find("logon ntlm"), std::string::npos) << r.err;
}

TEST(ProbeTool, VerboseNamesTheLogonOfEachServer) {
    Outcome r = run({TARNWICK_PROBE, "--verbose", unc("guest", "C$"), unc("anon", "C$")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(Farm::get().server("guest").host + ": logon guest"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(Farm::get().server("anon").host + ": logon anonymous"), std::string::npos)
        << r.err;
}

// A server list's five letters of one server, through a relay that counts
// the client's bursts: one flight after the logon, at most 6 round trips.
TEST(ProbeTool, AListedServersFiveLettersTakeAtMostSixRoundTrips) {
    const FarmServer& guest = Farm::get().server("guest");
    Relay relay(guest.address, guest.port);
    const std::string list = ::testing::TempDir() + "tarnwick-flight-list.txt";
    {
        std::ofstream f(list, std::ios::binary);
        f << "guest," << relay.endpoint() << "\r\n";
    }
    Outcome r = run({TARNWICK_PROBE, "--list", list, "--letters", "C-G"});
    std::remove(list.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = kHeader;
    for (const char* share : {"C$", "D$", "E$", "F$", "G$"}) {
        const FarmShare& s = guest.shares.at(share);
        const std::string path = "\\\\" + relay.endpoint() + "\\" + share;
        expected += path + "\t" + std::to_string(s.free) + "\t" + std::to_string(s.total) + "\t" +
                    s.fileSystem + "\t" + s.volume + "\t" + path + "\t\n";
    }
    EXPECT_EQ(r.out, expected);
    relay.waitUntilClosed();
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_LE(relay.clientBursts(), 6);
    std::cout << relay.clientBursts() << " client bursts for five letters\n";
}

// Every invocation at the floor: through a relay that delays each frame 50 ms
// and a new connection's first bytes one round trip more, an NTLM logon's
// probe takes the TCP handshake, NEGOTIATE, two SESSION_SETUP legs and one
// burst with every share's queries: 5 round trips, counted by the relay (the
// burst that ends the session waits for nothing). The wall time says the same.
struct Invocation {
    const char* name;
    std::vector<std::string> args;  // {} for the relay's share path
    int roundTrips;
};

class RoundTrips : public ::testing::TestWithParam<Invocation> {};

TEST_P(RoundTrips, AtTheFloor) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    const Invocation& c = GetParam();
    const FarmServer& server = Farm::get().server("signed");
    constexpr auto kDelay = std::chrono::milliseconds(50);
    Relay relay(server.address, server.port, {}, "127.0.0.1", kDelay);
    const FarmUser& u = Farm::get().user("tw_alice");
    std::vector<std::string> argv = {TARNWICK_PROBE, "--user", u.name, "--password-stdin"};
    for (const std::string& a : c.args) argv.push_back(a == "@" ? relay.endpoint() : a);
    if (c.args.empty()) argv.push_back("\\\\" + relay.endpoint() + "\\C$");
    const auto start = std::chrono::steady_clock::now();
    Outcome r = run(argv, u.password + "\n");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.out.find("\\\\" + relay.endpoint() + "\\C$\t" +
                         std::to_string(server.shares.at("C$").free) + "\t"),
              std::string::npos)
        << r.out << r.err;
    relay.waitUntilClosed();
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_EQ(relay.roundTrips(), c.roundTrips);
    std::cout << c.name << ": " << relay.roundTrips() << " round trips, " << wall << " s at "
              << 2 * kDelay.count() << " ms a round trip\n";
}

INSTANTIATE_TEST_SUITE_P(
    Invocations, RoundTrips,
    ::testing::Values(Invocation{"one_path", {}, 5},
                      Invocation{"one_letter", {"-H", "@", "--letters", "C"}, 5},
                      Invocation{"five_letters", {"-H", "@", "--letters", "C-G"}, 5},
                      // The 24 letters of C-Z are 144 requests; after the logon smbd
                      // has granted 33 credits, room for five shares' chains: the
                      // rest wait for the credits their replies bring.
                      Invocation{"every_letter", {"-H", "@"}, 6}),
    [](const ::testing::TestParamInfo<Invocation>& i) { return std::string(i.param.name); });

TEST(ProbeTool, UsageErrorsExitTwo) {
    EXPECT_EQ(run({TARNWICK_PROBE}).status, 2);
    // A malformed path is a usage error, and nothing is probed.
    Outcome bad = run({TARNWICK_PROBE, unc("guest", "C$"), "not-a-path"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(run({TARNWICK_PROBE, "--password", "x", unc("guest", "C$")}).status, 2);
    EXPECT_EQ(
        run({TARNWICK_PROBE, "--user", "a", "--password-stdin", unc("guest", "C$")}, "").status, 2);
}

TEST(ProbeTool, NameThatDoesNotResolveIs76) {
    // In a network namespace of its own nothing can leave the machine: the
    // resolver is unreachable and the name cannot resolve.
    if (run({"unshare", "-n", "true"}).status != 0) GTEST_SKIP() << "no network namespace here";
    Outcome r = run({"unshare", "-n", TARNWICK_PROBE, "\\\\tw-nosuch-host.invalid\\C$"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        kHeader + "\\\\tw-nosuch-host.invalid\\C$\t\t\t\t\t\t76 Path not found (no such name)\n");
}

}  // namespace
}  // namespace tarnwick::smb::testing
