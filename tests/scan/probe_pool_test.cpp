// What the pool does behind the unchanged scan: bounded concurrency, one
// service per server, answers dropped after an error, the logon question.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scan/credential_broker.h"
#include "scan/engine_source.h"
#include "tests/scan/scan_test_support.h"

namespace tarnwick::scan::testing {
namespace {

using drivequery::Credentials;
using drivequery::FakeDriveQueryFactory;
using drivequery::FakeShare;
using drivequery::makeError;
using drivequery::Secret;

TEST(ProbePool, ConcurrencyIsBoundedAndEveryServerHasItsOwnService) {
    inventory::InventoryModel model;
    ScriptedWindow window;
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    for (int i = 1; i <= 50; ++i) {
        const std::string h = "h" + std::to_string(i);
        addServer(model, QString::fromStdString(h), QString::fromStdString(h));
        for (auto l : {"C", "D"}) {
            FakeShare s = answering(1, 2, "NTFS", "", "x");
            s.delay = std::chrono::milliseconds(3);
            factory->setShare(path(h, l), s);
        }
    }
    window.tick("C");
    window.tick("D");
    RunScanAll(model, window, sourceMaker(factory, 4));
    EXPECT_LE(factory->maxCallsInFlight(), 4);
    EXPECT_EQ(factory->servicesCreated(), 50);
    EXPECT_EQ(factory->calls().size(), 100u);
    EXPECT_EQ(model.Count(), 150);
}

TEST(ProbePool, ALetterProbedAfterAServersErrorNeverReachesTheTable) {
    inventory::InventoryModel model;
    ScriptedWindow window;
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    addServer(model, "srv", "h");
    window.tick("C");
    window.tick("D");
    FakeShare c = answering(1, 2, "NTFS", "", "\\\\h\\C$");
    c.answer.value().volumeName = makeError(70);
    factory->setShare(path("h", "C"), c);
    factory->setShare(path("h", "D"), answering(1, 2, "NTFS", "", "\\\\h\\D$"));
    // Hold the window until the pool has run ahead to D$, so its answer is
    // waiting when C$'s error ends the server.
    window.onPump = [&](int) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (factory->calls().size() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    RunScanAll(model, window, sourceMaker(factory, kDefaultProbePoolSize));
    EXPECT_EQ(factory->calls(), (std::vector<std::string>{path("h", "C"), path("h", "D")}));
    ASSERT_EQ(model.Count(), 2);
    EXPECT_EQ(model.Text(2), "C:");
    EXPECT_EQ(window.log[2], "error 70 Permission denied");
}

TEST(ProbePool, AServerOrShareNotFetchedAheadIsProbedOnDemand) {
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    factory->setShare(path("other", "C"), answering(1, 2, "NTFS", "", "o"));
    factory->setShare(path("h", "E"), answering(1, 2, "NTFS", "", "e"));
    EngineSource pool(factory, {ServerJob{"h", {path("h", "C")}}}, 4, makeQtEventPump());
    {
        auto probe = pool.open("other");
        ASSERT_TRUE(probe.ok());
        auto r = probe.value()->GetDrive(path("other", "C"));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().shareName.value(), "o");
    }
    auto probe = pool.open("h");
    ASSERT_TRUE(probe.ok());  // the job list is read in order: h was skipped
    auto e = probe.value()->GetDrive(path("h", "E"));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.value().shareName.value(), "e");
}

// Servers that need a logon, scanned on demand and through pools: one question.
struct LogonRun {
    std::vector<std::string> rows;
    std::vector<std::string> log;
    int asked = 0;
    std::vector<std::string> logons;
};

LogonRun scanNeedingLogon(int mode, bool typeDetails) {
    LogonRun out;
    inventory::InventoryModel model;
    ScriptedWindow window;
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    auto broker = std::make_shared<CredentialBroker>(
        [&](const std::string&, const std::string&) -> std::optional<Credentials> {
            ++out.asked;
            if (!typeDetails) return std::nullopt;
            return Credentials{"", "tw_alice", Secret("secret")};
        });
    factory->setCredentialProvider(broker);
    for (int i = 1; i <= 6; ++i) {
        const std::string h = "h" + std::to_string(i);
        addServer(model, QString::fromStdString(h), QString::fromStdString(h));
        FakeShare s = answering(1, 2, "NTFS", "", "\\\\" + h + "\\C$");
        s.needsLogon = i % 2 == 0;
        factory->setShare(path(h, "C"), s);
    }
    window.tick("C");
    RunScanAll(model, window, sourceMaker(factory, mode, broker));
    out.rows = dump(model);
    out.log = window.log;
    out.logons = factory->logons();
    return out;
}

TEST(ProbePool, TheLogonQuestionComesOnceWhateverThePool) {
    for (int mode : {0, 1, kDefaultProbePoolSize}) {
        SCOPED_TRACE(mode);
        const LogonRun typed = scanNeedingLogon(mode, true);
        EXPECT_EQ(typed.asked, 1);
        EXPECT_EQ(typed.logons, (std::vector<std::string>{"tw_alice", "tw_alice", "tw_alice"}));
        EXPECT_EQ(typed.rows.size(), 12u);

        const LogonRun cancelled = scanNeedingLogon(mode, false);
        EXPECT_EQ(cancelled.asked, 1);
        EXPECT_EQ(cancelled.rows.size(), 9u);
        EXPECT_EQ(cancelled.log,
                  (std::vector<std::string>{
                      "busy", "centre", "error 70 Permission denied", "error 70 Permission denied",
                      "error 70 Permission denied", "enabled", "completed.", "finish"}));
    }
}

// One typo in front of twenty servers that want the password, probed at once or
// one by one: the mistyped password reaches one server, the other probes wait
// for that answer, and the question comes once more.
TEST(ProbePool, AMistypedPasswordCostsOneServerWhateverThePool) {
    for (int mode : {0, 1, kDefaultProbePoolSize}) {
        SCOPED_TRACE(mode);
        inventory::InventoryModel model;
        ScriptedWindow window;
        auto factory = std::make_shared<FakeDriveQueryFactory>();
        std::vector<std::string> refusedBy;
        auto broker = std::make_shared<CredentialBroker>(
            [&](const std::string&, const std::string& refused) -> std::optional<Credentials> {
                refusedBy.push_back(refused);
                return Credentials{"", "tw_alice", Secret(refusedBy.size() == 1 ? "typo" : "pw")};
            });
        factory->setCredentialProvider(broker);
        for (int i = 1; i <= 20; ++i) {
            const std::string h = "h" + std::to_string(i);
            addServer(model, QString::fromStdString(h), QString::fromStdString(h));
            FakeShare s = answering(1, 2, "NTFS", "", "x");
            s.needsLogon = true;
            s.password = "pw";
            factory->setShare(path(h, "C"), s);
        }
        window.tick("C");
        RunScanAll(model, window, sourceMaker(factory, mode, broker));
        ASSERT_EQ(refusedBy.size(), 2u);
        EXPECT_EQ(refusedBy[0], "");
        EXPECT_FALSE(refusedBy[1].empty());
        EXPECT_EQ(factory->logons().size(), 20u);  // the typo once, then 19 right
        EXPECT_EQ(model.Count(), 20 + 19);
        EXPECT_EQ(window.log,
                  (std::vector<std::string>{"busy", "centre", "error 70 Permission denied",
                                            "enabled", "completed.", "finish"}));
    }
}

TEST(ProbePool, ClosingWhileWorkersWaitForTheLogonQuestionEndsCleanly) {
    inventory::InventoryModel model;
    ScriptedWindow window;
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    auto broker = std::make_shared<CredentialBroker>(
        [&](const std::string&, const std::string&) -> std::optional<Credentials> {
            window.close();  // the program is ending while the question is up
            return Credentials{"", "late", Secret("x")};
        });
    factory->setCredentialProvider(broker);
    for (int i = 1; i <= 40; ++i) {
        const std::string h = "h" + std::to_string(i);
        addServer(model, QString::fromStdString(h), QString::fromStdString(h));
        FakeShare s = answering(1, 2, "NTFS", "", "x");
        s.needsLogon = true;
        factory->setShare(path(h, "C"), s);
    }
    window.tick("C");
    RunScanAll(model, window, sourceMaker(factory, kDefaultProbePoolSize, broker));
    EXPECT_EQ(model.Count(), 40);
    EXPECT_EQ(window.log, (std::vector<std::string>{"busy", "centre"}));
    EXPECT_EQ(factory->servicesAlive(), 0);
    EXPECT_EQ(probeThreads(), 0);
}

}  // namespace
}  // namespace tarnwick::scan::testing
