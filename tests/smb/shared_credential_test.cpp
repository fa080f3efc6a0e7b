// One password credential serves every logon of a run: many threads logging
// on to real servers with the same user and password at once, each logon
// proven (signed), and the wrong password refused alongside them.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/farm.h"
#include "tests/smb/harness.h"

namespace tarnwick::smb::testing {
namespace {

std::string probeAs(const std::string& server, const std::string& password) {
    auto creds = std::make_shared<CountingCredentials>();
    creds->known = credentials(Farm::get().user("tw_alice").name, password);
    creds->known->domain.clear();
    SmbOptions options;
    options.kerberos = false;
    options.credentials = creds;
    SmbClient client(options, std::move(TcpTransport::create().value()));
    const FarmServer& s = Farm::get().server(server);
    auto p = parseSharePath("\\\\" + s.address + ":" + std::to_string(s.port) + "\\C$");
    if (!p.ok()) return "bad path";
    auto f = client.probe(p.value());
    if (!f.ok()) return toReport(f.error()).text();
    return client.signing() ? f.value().volumeLabel : "unsigned";
}

TEST(SharedCredential, ManyThreadsLogOnWithOneCredential) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    const std::string password = Farm::get().user("tw_alice").password;
    constexpr int kThreads = 16;
    constexpr int kEach = 4;
    std::atomic<int> right{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every fourth thread types the password wrong.
                const bool typo = t % 4 == 3;
                const std::string r =
                    probeAs(i % 2 ? "signed" : "sealed", typo ? password + "x" : password);
                if (!typo && (r == "SIGNED" || r == "SEALED"))
                    ++right;
                else if (typo && r == "70 Permission denied")
                    ++refused;
                else
                    ++other;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(right, kThreads * kEach * 3 / 4);
    EXPECT_EQ(refused, kThreads * kEach / 4);
    EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace tarnwick::smb::testing
