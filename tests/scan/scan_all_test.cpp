// The scan-all run, on demand and through pools of one and of many: the same
// table, the same boxes in the same order, whatever the probing does.
#include "scan/scan_all.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "tests/scan/scan_test_support.h"

namespace tarnwick::scan::testing {
namespace {

using drivequery::FakeDriveQueryFactory;
using drivequery::FakeShare;
using drivequery::makeError;
using Setup =
    std::function<void(inventory::InventoryModel&, ScriptedWindow&, FakeDriveQueryFactory&)>;

constexpr double kMiB = 1024.0 * 1024.0;
const int kModes[] = {0, 1, kDefaultProbePoolSize};  // on demand, pool of one, default pool

struct Outcome {
    std::vector<std::string> rows;
    std::vector<std::string> log;
    std::vector<std::string> calls;
};

Outcome runWith(int poolSize, const Setup& setup) {
    inventory::InventoryModel model;
    ScriptedWindow window;
    auto factory = std::make_shared<FakeDriveQueryFactory>();
    setup(model, window, *factory);
    RunScanAll(model, window, sourceMaker(factory, poolSize));
    EXPECT_EQ(factory->servicesAlive(), 0) << "pool " << poolSize;
    EXPECT_EQ(factory->callsInFlight(), 0) << "pool " << poolSize;
    return {dump(model), window.log, factory->calls()};
}

// Runs setup in every mode; the table and the boxes must match across them.
Outcome runEveryWay(const Setup& setup) {
    const Outcome first = runWith(kModes[0], setup);
    for (int mode : kModes) {
        const Outcome o = runWith(mode, setup);
        EXPECT_EQ(o.rows, first.rows) << "pool " << mode;
        EXPECT_EQ(o.log, first.log) << "pool " << mode;
    }
    return first;
}

FakeShare slow(FakeShare s, int ms) {
    s.delay = std::chrono::milliseconds(ms);
    return s;
}

const std::vector<std::string> kQuietRun = {"busy", "centre", "enabled", "completed.", "finish"};

void threeServersMiddleUnreachable(inventory::InventoryModel& m, ScriptedWindow& w,
                                   FakeDriveQueryFactory& f) {
    addServer(m, "alpha", "127.0.0.11");
    addServer(m, "bravo", "127.0.0.12");
    addServer(m, "charlie", "127.0.0.13");
    w.tick("C");
    w.tick("D");
    f.setShare(path("127.0.0.11", "C"),
               slow(answering(10 * kMiB, 40 * kMiB, "NTFS", "SYS", "\\\\127.0.0.11\\C$"), 30));
    f.setShare(path("127.0.0.11", "D"),
               answering(1 * kMiB, 8 * kMiB, "FAT32", "DATA", "\\\\127.0.0.11\\D$"));
    f.setShare(path("127.0.0.13", "C"),
               answering(3 * kMiB, 4 * kMiB, "NTFS", "", "\\\\127.0.0.13\\C$"));
}

TEST(RunScanAll, ServersKeepListOrderWithTheirDrivesBelowThem) {
    const Outcome o = runEveryWay(threeServersMiddleUnreachable);
    EXPECT_EQ(o.rows, (std::vector<std::string>{
                          "alpha|SVR|-|127.0.0.11|||||||",
                          "C:|DRV|b||25.0|NTFS|10MB|30MB|40MB|SYS|\\\\127.0.0.11\\C$",
                          "D:|DRV|b||12.5|FAT32|1MB|7MB|8MB|DATA|\\\\127.0.0.11\\D$",
                          "bravo|SVR_DIS|-|127.0.0.12|||||||",
                          "charlie|SVR|-|127.0.0.13|||||||",
                          "C:|DRV|b||75.0|NTFS|3MB|1MB|4MB||\\\\127.0.0.13\\C$",
                      }));
    EXPECT_EQ(o.log, kQuietRun);
    // On demand, the servers are probed from the last row to the first.
    EXPECT_EQ(o.calls,
              (std::vector<std::string>{path("127.0.0.13", "C"), path("127.0.0.13", "D"),
                                        path("127.0.0.12", "C"), path("127.0.0.12", "D"),
                                        path("127.0.0.11", "C"), path("127.0.0.11", "D")}));
}

TEST(RunScanAll, ASecondRunStartsFromCleanServerRows) {
    const Outcome o = runEveryWay([](auto& m, auto& w, auto& f) {
        const int a = addServer(m, "alpha", "h1");
        m.SetIconKey(a, inventory::kKeyServer);
        const int old = m.Insert(a + 1, "C:", inventory::kKeyDrive);
        inventory::LsvItemInit(m, old);
        m.SetSubItemText(old, 2, "99.9");
        addServer(m, "bravo", "h2");
        w.tick("E");
        f.setShare(path("h2", "E"), answering(0, 2 * kMiB, "CDFS", "CD", "\\\\h2\\E$"));
    });
    EXPECT_EQ(o.rows, (std::vector<std::string>{
                          "alpha|SVR_DIS|-|h1|||||||",
                          "bravo|SVR|-|h2|||||||",
                          "E:|DRV|b||00.0|CDFS|0MB|2MB|2MB|CD|\\\\h2\\E$",
                      }));
}

TEST(RunScanAll, EachServerStopsAtItsFirstRealErrorAndTheRunGoesOn) {
    const Outcome o = runEveryWay([](auto& m, auto& w, auto& f) {
        addServer(m, "denied", "h1");    // C$ refuses, D$ would answer
        addServer(m, "notready", "h2");  // C$ fails while its row is filled
        addServer(m, "zero", "h3");      // D$ reports a total of 0
        addServer(m, "fine", "h4");
        w.tick("C");
        w.tick("D");
        f.setShare(path("h1", "C"), slow(failing(70), 20));
        f.setShare(path("h1", "D"), answering(1, 2, "NTFS", "", "\\\\h1\\D$"));
        FakeShare notReady = answering(1 * kMiB, 2 * kMiB, "NTFS", "", "\\\\h2\\C$");
        notReady.answer.value().fileSystem = makeError(71);
        f.setShare(path("h2", "C"), notReady);
        f.setShare(path("h2", "D"), answering(1, 2, "NTFS", "", "\\\\h2\\D$"));
        f.setShare(path("h3", "C"), answering(1 * kMiB, 2 * kMiB, "NTFS", "", "\\\\h3\\C$"));
        f.setShare(path("h3", "D"), answering(0, 0, "NTFS", "", "\\\\h3\\D$"));
        f.setShare(path("h4", "C"),
                   slow(answering(1 * kMiB, 2 * kMiB, "NTFS", "", "\\\\h4\\C$"), 40));
    });
    EXPECT_EQ(o.rows, (std::vector<std::string>{
                          "denied|SVR_DIS|-|h1|||||||",
                          "notready|SVR|-|h2|||||||",
                          "C:|DRV|b||50.0||||||",
                          "zero|SVR|-|h3|||||||",
                          "C:|DRV|b||50.0|NTFS|1MB|1MB|2MB||\\\\h3\\C$",
                          "D:|DRV|b||||||||",
                          "fine|SVR|-|h4|||||||",
                          "C:|DRV|b||50.0|NTFS|1MB|1MB|2MB||\\\\h4\\C$",
                      }));
    EXPECT_EQ(o.log, (std::vector<std::string>{
                         "busy", "centre", "error 11 Division by zero", "error 71 Disk not ready",
                         "error 70 Permission denied", "enabled", "completed.", "finish"}));
}

TEST(RunScanAll, EmptyTableStillCompletes) {
    const Outcome o = runEveryWay([](auto&, auto& w, auto&) { w.tick("C"); });
    EXPECT_TRUE(o.rows.empty());
    EXPECT_EQ(o.log, kQuietRun);
}

void fourServers(inventory::InventoryModel& m, ScriptedWindow& w, FakeDriveQueryFactory& f) {
    for (int i = 1; i <= 4; ++i) {
        const std::string h = "h" + std::to_string(i);
        addServer(m, QString::fromStdString("s" + std::to_string(i)), QString::fromStdString(h));
        f.setShare(path(h, "C"), slow(answering(1, 4, "NTFS", "", "\\\\" + h + "\\C$"), 5 * i));
        f.setShare(path(h, "D"), answering(2, 4, "NTFS", "", "\\\\" + h + "\\D$"));
    }
    w.tick("C");
    w.tick("D");
}

TEST(RunScanAll, EscAtTheStartAnsweredYesProbesNothingButCompletes) {
    const Outcome o = runEveryWay([](auto& m, auto& w, auto& f) {
        fourServers(m, w, f);
        w.onPump = [&w](int n) {
            if (n == 1) w.pressEsc();
        };
        w.answers = {true};
    });
    for (const auto& r : o.rows) EXPECT_NE(r.find("SVR_DIS"), std::string::npos) << r;
    EXPECT_EQ(o.log, (std::vector<std::string>{"busy", "centre", "question", "enabled",
                                               "completed.", "finish"}));
    EXPECT_TRUE(o.calls.empty());
}

TEST(RunScanAll, EscAnsweredNoAsksOnceAndScansEverything) {
    const Outcome calm = runWith(0, fourServers);
    const Outcome o = runEveryWay([](auto& m, auto& w, auto& f) {
        fourServers(m, w, f);
        w.onPump = [&w](int n) {
            if (n == 30) w.pressEsc();  // second server, letter H
        };
        w.answers = {false};
    });
    EXPECT_EQ(o.rows, calm.rows);
    EXPECT_EQ(o.log, (std::vector<std::string>{"busy", "centre", "question", "enabled",
                                               "completed.", "finish"}));
}

TEST(RunScanAll, EscAfterAServersLastLetterEndsTheRunWithoutAsking) {
    const Outcome o = runEveryWay([](auto& m, auto& w, auto& f) {
        fourServers(m, w, f);
        w.onPump = [&w](int n) {
            if (n == kLetterCount + 1) w.pressEsc();  // the event run after the last server
        };
    });
    EXPECT_EQ(o.log, kQuietRun);
    EXPECT_EQ(o.rows[0], "s1|SVR_DIS|-|h1|||||||");
    EXPECT_EQ(o.rows[1], "s2|SVR_DIS|-|h2|||||||");
    EXPECT_EQ(o.rows[2], "s3|SVR_DIS|-|h3|||||||");
    EXPECT_EQ(o.rows[3], "s4|SVR|-|h4|||||||");
    EXPECT_EQ(o.rows.size(), 6u);
}

TEST(RunScanAll, EscYesInTheMiddleLeavesNoProbeRunningAndNoLateRow) {
    for (int mode : kModes) {
        SCOPED_TRACE(mode);
        inventory::InventoryModel model;
        ScriptedWindow window;
        auto factory = std::make_shared<FakeDriveQueryFactory>();
        for (int i = 1; i <= 60; ++i) {
            const std::string h = "h" + std::to_string(i);
            addServer(model, QString::fromStdString(h), QString::fromStdString(h));
            factory->setShare(path(h, "C"), slow(answering(1, 2, "NTFS", "", "x"), 10));
        }
        window.tick("C");
        window.onPump = [&](int n) {
            if (n == 2 * (kLetterCount + 1) + 3) window.pressEsc();  // inside the third server
        };
        RunScanAll(model, window, sourceMaker(factory, mode));
        EXPECT_EQ(factory->callsInFlight(), 0);
        EXPECT_EQ(factory->servicesAlive(), 0);
        EXPECT_EQ(probeThreads(), 0);
        const auto rows = dump(model);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 50) QCoreApplication::processEvents();
        EXPECT_EQ(dump(model), rows);
        EXPECT_EQ(model.Count(), 60 + 3);  // the three servers reached, one drive each
        EXPECT_EQ(window.log.back(), "finish");
    }
}

TEST(RunScanAll, ClosingDuringAProbeEndsAtOnceShowingNothingMore) {
    for (int mode : kModes) {
        SCOPED_TRACE(mode);
        inventory::InventoryModel model;
        ScriptedWindow window;
        auto factory = std::make_shared<FakeDriveQueryFactory>();
        for (int i = 1; i <= 40; ++i) {
            const std::string h = "h" + std::to_string(i);
            addServer(model, QString::fromStdString(h), QString::fromStdString(h));
            FakeShare hangs = answering(1, 2, "NTFS", "", "x");
            hangs.hang = true;  // answers only when cancelled
            factory->setShare(path(h, "C"), hangs);
        }
        window.tick("C");
        // Close once the probes the mode allows are all stuck in the network.
        const int expected = mode == 0 ? 1 : std::min(mode, 40);
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (factory->callsInFlight() >= expected || waited.elapsed() > 10000) {
                poll.stop();
                window.close();
            }
        });
        poll.start(2);
        RunScanAll(model, window, sourceMaker(factory, mode));
        EXPECT_EQ(factory->maxCallsInFlight(), expected);
        EXPECT_EQ(window.log, (std::vector<std::string>{"busy", "centre"}));
        EXPECT_EQ(model.Count(), 40);
        EXPECT_EQ(factory->callsInFlight(), 0);
        EXPECT_EQ(factory->servicesAlive(), 0);
        EXPECT_EQ(probeThreads(), 0);
    }
}

}  // namespace
}  // namespace tarnwick::scan::testing
