// After a real NTLM logon the typed password is nowhere in the process's
// memory but in the pages of its live secrets, which are left out of core
// dumps (locked, on Windows); a core dump is not even allowed (on Windows no
// crash dialog or error report).

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform/drivequery/process_guard.h"
#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/farm.h"
#include "tests/smb/harness.h"
#include "tests/smb/memory_scan.h"

namespace tarnwick::smb::testing {
namespace {

using namespace std::chrono_literals;

TEST(SecretMemory, PasswordOnlyInTheLiveSecretAfterALogon) {
    TARNWICK_NEEDS_SIGNED_PASSWORD_LOGON();
    const FarmUser& u = Farm::get().user("tw_alice");
    const std::string& farmCopy = u.password;
    const auto skip = reinterpret_cast<std::uintptr_t>(farmCopy.data());
    Scanner scanner(farmCopy);
    scanner.zap(scanner.find(skip, farmCopy.size()), farmCopy.size());
    scanner.zap(scanner.find(skip, farmCopy.size()), farmCopy.size() * 2);
    {
        auto before = scanner.find(skip, farmCopy.size());
        for (const auto& h : before) ASSERT_TRUE(h.inSecretPages) << "left before the logon";
    }
    {
        auto creds = std::make_shared<CountingCredentials>();
        creds->known = credentials(u.name, farmCopy);
        creds->known->domain.clear();
        SmbOptions options;
        options.credentials = creds;
        options.replyTimeout = 2000ms;
        SmbClient client(options, std::move(TcpTransport::create().value()));
        auto p = parseSharePath("\\\\" + Farm::get().server("signed").host + "\\C$");
        ASSERT_TRUE(p.ok());
        auto f = client.probe(p.value());
        ASSERT_TRUE(f.ok()) << toReport(f.error()).text();
        ASSERT_EQ(client.logonKind(), LogonKind::Ntlm);

        int live = 0;
        for (const auto& h : scanner.find(skip, farmCopy.size())) {
            if (h.inSecretPages) {
                ++live;
                continue;
            }
            ADD_FAILURE() << "a copy of the password at 0x" << std::hex << h.at;
        }
        EXPECT_GE(live, 1);  // the provider's secret, and the client's copy of it
    }
    // Every secret gone: nothing at all is left.
    for (const auto& h : scanner.find(skip, farmCopy.size())) {
        ADD_FAILURE() << "a copy of the password at 0x" << std::hex << h.at
                      << (h.inSecretPages ? " (secret pages)" : "");
    }
}

#ifdef _WIN32
TEST(SecretMemory, GuardedProcessShowsNoCrashDialogAndMakesNoReport) {
    drivequery::guardProcess();
    const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    EXPECT_EQ(GetErrorMode() & wanted, wanted);
}
#else
TEST(SecretMemory, GuardedProcessMakesNoCoreDump) {
    drivequery::guardProcess();
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}
#endif

}  // namespace
}  // namespace tarnwick::smb::testing
