// As on a system without gss-ntlmssp: the process runs in a mount namespace
// of its own where GSSAPI's mechanism folder is empty, and every share says
// what is missing.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/farm.h"
#include "tests/smb/harness.h"

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

// Empty /etc/gss for this process alone; false where that cannot be had.
bool hideGssMechanisms() {
    char dir[] = "/tmp/tarnwick-nomech-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return false;
    const bool hidden = ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        ::mount(dir, "/etc/gss", nullptr, MS_BIND, nullptr) == 0;
    ::rmdir(dir);  // the mount keeps it alive
    return hidden;
}

}  // namespace
bool gHidden = false;
namespace {

class WithoutNtlm : public ::testing::TestWithParam<const char*> {};

TEST_P(WithoutNtlm, EveryShareSaysNtlmSupportIsNotInstalled) {
    if (!gHidden) GTEST_SKIP() << "no mount namespace here (needs root)";
    auto creds = std::make_shared<CountingCredentials>();
    if (std::string(GetParam()) == "signed") {
        const FarmUser& u = Farm::get().user("tw_alice");
        creds->known = credentials(u.name, u.password);
    }
    SmbOptions options;
    options.credentials = creds;
    options.replyTimeout = 2000ms;
    SmbClient client(options, std::move(TcpTransport::create().value()));
    for (const char* share : {"C$", "D$"}) {
        auto p = parseSharePath("\\\\" + Farm::get().server(GetParam()).host + "\\" + share);
        ASSERT_TRUE(p.ok());
        auto f = client.probe(p.value());
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(toReport(f.error()).text(),
                  "75 Path/File access error (NTLM support (gss-ntlmssp) is not installed)");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, WithoutNtlm, ::testing::Values("guest", "signed"));

}  // namespace
}  // namespace tarnwick::smb::testing

int main(int argc, char** argv) {
    // Before any thread or GSSAPI call: the namespace is the whole process's.
    tarnwick::smb::testing::gHidden = tarnwick::smb::testing::hideGssMechanisms();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
