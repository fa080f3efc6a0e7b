// Fault enumeration: count the reads and writes of a full probe (two shares,
// then the logoff), then run it again failing call N, for every N. Each run
// must end in error reports, never a crash, a hang or a wrong value.

#include <gtest/gtest.h>

#include "platform/smb/session_setup.h"
#include "platform/smb/tree_connect.h"
#include "tests/smb/fault_transport.h"
#include "tests/smb/harness.h"

namespace tarnwick::smb::testing {
namespace {

struct Setup {
    const char* name;
    Dialect dialect;
    std::uint16_t sessionFlags;
    bool withPassword;
};

class FaultEnumeration : public ::testing::TestWithParam<Setup> {};

// Runs the probe with call failAt failing; returns the reports (or "ok").
std::vector<std::string> run(const Setup& s, int failAt, int& calls) {
    FakeServerConfig cfg;
    cfg.dialect = s.dialect;
    cfg.sessionFlags = s.sessionFlags;
    auto server = std::make_shared<FakeServer>(cfg);
    auto creds = std::make_shared<CountingCredentials>();
    if (s.withPassword) creds->known = credentials("alice", "pw");
    SmbOptions options;
    options.kerberos = false;
    options.credentials = creds;
    options.makeTransport = [server, failAt, &calls]() -> Expected<std::unique_ptr<Transport>> {
        auto mem =
            std::make_unique<MemoryTransport>([server](ByteView b) { return server->onBytes(b); });
        mem->setClosedWhenDrained(false);
        return std::unique_ptr<Transport>(
            std::make_unique<FaultTransport>(std::move(mem), failAt, &calls));
    };
    options.makeAuthenticator = [](LogonKind kind, const std::string&,
                                   const drivequery::Credentials* c) {
        return makeFakeAuthenticator(kind, c);
    };
    std::vector<std::string> out;
    {
        SmbDriveQueryFactory factory(options);
        auto service = std::move(factory.create().value());
        for (const char* path : {"\\\\srv\\C$", "\\\\srv\\D$"}) {
            auto d = service->GetDrive(path);
            if (d.ok()) {
                EXPECT_EQ(d.value().totalSize.value(), 1073741824.0);
                EXPECT_EQ(d.value().freeSpace.value(), 268435456.0);
                out.push_back("ok");
            } else {
                out.push_back(d.error().text());
            }
        }
    }  // the logoff happens here
    return out;
}

TEST_P(FaultEnumeration, EveryFailedCallEndsInAnErrorReport) {
    int total = 0;
    ASSERT_EQ(run(GetParam(), 0, total), (std::vector<std::string>{"ok", "ok"}));
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
        int calls = 0;
        std::vector<std::string> reports = run(GetParam(), n, calls);
        ASSERT_EQ(reports.size(), 2u);
        int failed = 0;
        for (const std::string& r : reports) {
            if (r == "ok") continue;
            ++failed;
            EXPECT_TRUE(r.rfind("75 Path/File access error (", 0) == 0)
                << "call " << n << ": " << r;
        }
        // Only a fault in the closing TREE_DISCONNECT and LOGOFF (two sends, two
        // replies of two reads each) may cost no answer.
        if (failed == 0) {
            EXPECT_GT(n, total - 6) << "call " << n << " failed silently";
        }
        EXPECT_LE(calls, total) << "call " << n << " made the probe retry";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, FaultEnumeration,
    ::testing::Values(Setup{"guest_202", Dialect::Smb202, 0, false},
                      Setup{"signed_210", Dialect::Smb210, 0, true},
                      Setup{"sealed_300", Dialect::Smb300, sessionflags::kEncryptData, true},
                      Setup{"signed_311", Dialect::Smb311, 0, true},
                      Setup{"sealed_311", Dialect::Smb311, sessionflags::kEncryptData, true}),
    [](const ::testing::TestParamInfo<Setup>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarnwick::smb::testing
