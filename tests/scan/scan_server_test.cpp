// ScanServer against the scripted service: the rows it makes and its error policy.
#include "scan/scan_server.h"

#include <gtest/gtest.h>

#include "tests/scan/scan_test_support.h"

namespace tarnwick::scan::testing {
namespace {

using drivequery::FakeDriveQueryFactory;
using drivequery::FakeShare;
using drivequery::makeError;

constexpr double kMiB = 1024.0 * 1024.0;

class ScanServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        factory = std::make_shared<FakeDriveQueryFactory>();
        source = std::make_unique<EngineSource>(factory, makeQtEventPump());
    }
    void scan(int row) { ScanServer(model, row, window, *source); }

    inventory::InventoryModel model;
    ScriptedWindow window;
    std::shared_ptr<FakeDriveQueryFactory> factory;
    std::unique_ptr<EngineSource> source;
};

TEST_F(ScanServerTest, AnsweringLettersBecomeDriveRowsBelowTheServerInLetterOrder) {
    addServer(model, "first", "10.1.1.1");
    const int srv = addServer(model, "srv", "127.0.0.7");
    addServer(model, "next", "10.1.1.2");
    for (auto l : {"C", "D", "E", "Z"}) window.tick(l);
    factory->setShare(path("127.0.0.7", "C"), answering(1.5 * 1024 * kMiB, 20 * 1024 * kMiB, "NTFS",
                                                        "SYSTEM", "\\\\127.0.0.7\\C$"));
    factory->setShare(path("127.0.0.7", "E"),
                      answering(0.5 * kMiB, 700 * kMiB, "CDFS", "DISC", "\\\\127.0.0.7\\E$"));
    factory->setShare(path("127.0.0.7", "Z"),
                      answering(3 * kMiB + 1, 4 * kMiB, "FAT32", "", "\\\\127.0.0.7\\Z$"));

    scan(srv);

    EXPECT_EQ(dump(model),
              (std::vector<std::string>{
                  "first|SVR_DIS|-|10.1.1.1|||||||",
                  "srv|SVR|-|127.0.0.7|||||||",
                  "C:|DRV|b||07.5|NTFS|1536MB|18944MB|20480MB|SYSTEM|\\\\127.0.0.7\\C$",
                  "E:|DRV|b||00.1|CDFS|0MB|699MB|700MB|DISC|\\\\127.0.0.7\\E$",
                  "Z:|DRV|b||75.0|FAT32|3MB|0MB|4MB||\\\\127.0.0.7\\Z$",
                  "next|SVR_DIS|-|10.1.1.2|||||||",
              }));
    EXPECT_EQ(factory->calls(),
              (std::vector<std::string>{path("127.0.0.7", "C"), path("127.0.0.7", "D"),
                                        path("127.0.0.7", "E"), path("127.0.0.7", "Z")}));
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(window.pumps, kLetterCount);  // events run at every letter, ticked or not
    EXPECT_EQ(factory->servicesCreated(), 1);
    EXPECT_EQ(factory->servicesAlive(), 0);
}

TEST_F(ScanServerTest, NoLetterTickedChangesNothing) {
    const int srv = addServer(model, "srv", "127.0.0.7");
    window.abort = true;
    window.answers = {false};
    const auto before = dump(model);
    scan(srv);
    EXPECT_EQ(dump(model), before);
    EXPECT_TRUE(factory->calls().empty());
}

TEST_F(ScanServerTest, ServerWithNothingAnsweringKeepsItsRow) {
    const int srv = addServer(model, "srv", "127.0.0.7");
    for (auto l : {"C", "D"}) window.tick(l);
    scan(srv);
    EXPECT_EQ(dump(model), (std::vector<std::string>{"srv|SVR_DIS|-|127.0.0.7|||||||"}));
    EXPECT_EQ(factory->calls().size(), 2u);
    EXPECT_TRUE(window.log.empty());
}

// Which property fails, and with what: the row that results and the boxes shown.
struct PropertyFailure {
    const char* name;
    std::function<void(drivequery::DriveInfo&)> fail;
    std::vector<std::string> subItems;  // 1..8 of the C: row
    std::vector<std::string> log;
    bool nextLetterProbed;
};

TEST_F(ScanServerTest, ErrorPolicyWhileARowIsFilled) {
    using drivequery::DriveInfo;
    const auto e = [](int n) { return makeError(n); };
    const std::vector<PropertyFailure> cases = {
        {"76 on the label leaves just the label empty",
         [&](DriveInfo& d) { d.volumeName = e(76); },
         {"", "50.0", "NTFS", "2MB", "2MB", "4MB", "", "\\\\h\\C$"},
         {},
         true},
        {"76 on free space leaves the three values that read it empty",
         [&](DriveInfo& d) { d.freeSpace = e(76); },
         {"", "", "NTFS", "", "", "4MB", "L", "\\\\h\\C$"},
         {},
         true},
        {"76 on the total leaves percentage, used and total empty",
         [&](DriveInfo& d) { d.totalSize = e(76); },
         {"", "", "NTFS", "2MB", "", "", "L", "\\\\h\\C$"},
         {},
         true},
        {"71 on the file system ends the scan with the row as far as it got",
         [&](DriveInfo& d) { d.fileSystem = e(71); },
         {"", "50.0", "", "", "", "", "", ""},
         {"error 71 Disk not ready"},
         false},
        {"a total of 0 fails the percentage with 11",
         [&](DriveInfo& d) { d.totalSize = 0.0; },
         {"", "", "", "", "", "", "", ""},
         {"error 11 Division by zero"},
         false},
        {"75 on the share name keeps every value before it",
         [&](DriveInfo& d) { d.shareName = makeError(75, "STATUS_IO_TIMEOUT"); },
         {"", "50.0", "NTFS", "2MB", "2MB", "4MB", "L", ""},
         {"error 75 Path/File access error (STATUS_IO_TIMEOUT)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.Clear();
        window.log.clear();
        factory = std::make_shared<FakeDriveQueryFactory>();
        source = std::make_unique<EngineSource>(factory, makeQtEventPump());
        const int srv = addServer(model, "srv", "h");
        window.tick("C");
        window.tick("D");
        FakeShare c0 = answering(2 * kMiB, 4 * kMiB, "NTFS", "L", "\\\\h\\C$");
        c.fail(c0.answer.value());
        factory->setShare(path("h", "C"), c0);
        factory->setShare(path("h", "D"), answering(1, 2, "NTFS", "D", "\\\\h\\D$"));

        scan(srv);

        ASSERT_GE(model.Count(), 2);
        std::string row = "C:|DRV|b";
        for (const auto& v : c.subItems) row += "|" + v;
        EXPECT_EQ(dump(model)[1], row);
        EXPECT_EQ(model.IconKey(srv), "SVR");
        EXPECT_EQ(window.log, c.log);
        EXPECT_EQ(model.Count(), c.nextLetterProbed ? 3 : 2);
        EXPECT_EQ(factory->calls().size(), c.nextLetterProbed ? 2u : 1u);
    }
}

TEST_F(ScanServerTest, LookupFailuresOtherThan76EndThisServerKeepingEarlierRows) {
    const int srv = addServer(model, "srv", "h");
    for (auto l : {"C", "D", "E"}) window.tick(l);
    factory->setShare(path("h", "C"), answering(1, 2, "NTFS", "", "\\\\h\\C$"));
    factory->setShare(path("h", "D"), failing(70));
    factory->setShare(path("h", "E"), answering(1, 2, "NTFS", "", "\\\\h\\E$"));
    scan(srv);
    EXPECT_EQ(window.log, (std::vector<std::string>{"error 70 Permission denied"}));
    ASSERT_EQ(model.Count(), 2);
    EXPECT_EQ(model.Text(2), "C:");
    EXPECT_EQ(factory->calls().size(), 2u);  // E is not tried
}

TEST_F(ScanServerTest, ServiceThatCannotBeCreatedSkipsTheServer) {
    const int srv = addServer(model, "srv", "h");
    window.tick("C");
    window.abort = true;  // stays as it is: the procedure ends before clearing it
    factory->failCreate(makeError(429));
    scan(srv);
    EXPECT_EQ(window.log, (std::vector<std::string>{"error 429 Can't create object"}));
    EXPECT_TRUE(factory->calls().empty());
    EXPECT_EQ(model.Count(), 1);
    EXPECT_TRUE(window.abort);
}

TEST_F(ScanServerTest, EscAnsweredYesLeavesTheLoopWithTheFlagSet) {
    const int srv = addServer(model, "srv", "h");
    for (auto l : {"C", "D"}) window.tick(l);
    factory->setShare(path("h", "C"), answering(1, 2, "NTFS", "", "\\\\h\\C$"));
    factory->setShare(path("h", "D"), answering(1, 2, "NTFS", "", "\\\\h\\D$"));
    window.onPump = [&](int n) {
        if (n == 2) window.pressEsc();  // ESC while C is done, before D
    };
    window.answers = {true};
    scan(srv);
    EXPECT_EQ(window.log, (std::vector<std::string>{"question"}));
    EXPECT_TRUE(window.abort);
    EXPECT_EQ(model.Count(), 2);
    EXPECT_EQ(factory->calls(), (std::vector<std::string>{path("h", "C")}));
}

TEST_F(ScanServerTest, EscAnsweredNoGoesOnWithoutAskingAgain) {
    const int srv = addServer(model, "srv", "h");
    for (auto l : {"C", "D"}) window.tick(l);
    factory->setShare(path("h", "C"), answering(1, 2, "NTFS", "", "\\\\h\\C$"));
    factory->setShare(path("h", "D"), answering(1, 2, "NTFS", "", "\\\\h\\D$"));
    window.abort = true;  // set before the call: ScanServer clears it at its start
    window.onPump = [&](int n) {
        if (n == 1) window.pressEsc();
    };
    window.answers = {false};
    scan(srv);
    EXPECT_EQ(window.log, (std::vector<std::string>{"question"}));
    EXPECT_FALSE(window.abort);
    EXPECT_EQ(model.Count(), 3);
}

TEST_F(ScanServerTest, EscWhileTheServiceIsBeingCreatedIsAskedAtTheFirstLetter) {
    const int srv = addServer(model, "srv", "h");
    window.tick("C");
    factory->setShare(path("h", "C"), answering(1, 2, "NTFS", "", "\\\\h\\C$"));
    factory->setCreateDelay(std::chrono::milliseconds(200));
    // At the first event run, which is the wait for the service; with a
    // context, so that it never fires into a later test.
    QObject duringTheCase;
    QTimer::singleShot(0, &duringTheCase, [&] { window.pressEsc(); });
    window.answers = {true};
    scan(srv);
    EXPECT_EQ(window.log, (std::vector<std::string>{"question"}));
    EXPECT_TRUE(factory->calls().empty());
}

TEST_F(ScanServerTest, WindowEventsRunWhileAProbeIsSlow) {
    const int srv = addServer(model, "srv", "h");
    window.tick("C");
    FakeShare slow = answering(1, 2, "NTFS", "", "\\\\h\\C$");
    slow.delay = std::chrono::milliseconds(300);
    factory->setShare(path("h", "C"), slow);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    scan(srv);
    EXPECT_EQ(model.Count(), 2);
    EXPECT_GE(ticks, 5);  // the timer kept firing during the 300 ms wait
}

}  // namespace
}  // namespace tarnwick::scan::testing
