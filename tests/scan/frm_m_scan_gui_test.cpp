// The main window's scan on the offscreen platform, with the scripted service:
// the busy state, ESC, the close box, Refresh Selected Server and the logon.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/connect_as_dialog.h"
#include "platform/drivequery/fake_drive_query.h"
#include "scan/engine_source.h"
#include "tests/scan/gui_test_support.h"
#include "tests/scan/scan_test_support.h"

namespace tarnwick::scan::testing {
namespace {

using drivequery::FakeDriveQueryFactory;
using drivequery::FakeShare;

constexpr double kMiB = 1024.0 * 1024.0;

FakeShare share(const std::string& host, const std::string& letter, int delayMs = 0) {
    FakeShare s = answering(1 * kMiB, 4 * kMiB, "NTFS", "V", "\\\\" + host + "\\" + letter + "$");
    s.delay = std::chrono::milliseconds(delayMs);
    return s;
}

class FrmMScan : public ::testing::Test {
  protected:
    void open(const QByteArray& list) {
        folder = std::make_unique<ProgramFolder>(list);
        window = std::make_unique<app::frmM>(folder->path());
        window->setDriveQueryFactory(factory);
        window->show();
    }

    std::shared_ptr<FakeDriveQueryFactory> factory = std::make_shared<FakeDriveQueryFactory>();
    ScriptedBoxes boxes;
    // For the whole test, across windows: the user's own list stays out.
    ::tarnwick::testing_support::OwnConfigHome configHome;
    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<app::frmM> window;
};

TEST_F(FrmMScan, BusyStateDuringTheRunAndIdleStateAfterIt) {
    open("one,h1\ntwo,h2\n");
    tickOnly(*window, "C");
    factory->setShare(path("h2", "C"), share("h2", "C", 200));
    window->resize(1000, 700);

    struct Seen {
        bool sampled = false;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        std::vector<bool> enabled;
        bool busyVisible = false;
        QPoint busyCentre;
        QPoint clientCentre;
        bool editEnabled = false;
        bool aboutEnabled = false;
    } during;
    Poll poll([&] {
        if (!factory->callsInFlight()) return false;
        during.sampled = true;
        during.cursor = window->cursor().shape();
        for (QWidget* c : std::initializer_list<QWidget*>{
                 window->lstDrive1, window->lstDrive2, window->lsvM, window->btnImport,
                 window->btnRefresAll, window->btnRefreshSelected, window->btnAdd, window->btnExit,
                 window->btnMarkUp})
            during.enabled.push_back(c->isEnabled());
        during.busyVisible = window->picBusy->isVisible();
        during.busyCentre = window->picBusy->geometry().center();
        during.clientCentre = window->picBusy->parentWidget()->rect().center();
        during.editEnabled = window->btnEditLst->isEnabled();
        during.aboutEnabled = window->mnuAbout->isEnabled();
        return true;
    });

    window->btnRefresAll->click();

    ASSERT_TRUE(during.sampled);
    EXPECT_EQ(during.cursor, Qt::WaitCursor);
    EXPECT_EQ(during.enabled, std::vector<bool>(9, false));
    EXPECT_TRUE(during.busyVisible);
    EXPECT_LE((during.busyCentre - during.clientCentre).manhattanLength(), 2);
    EXPECT_EQ(window->lblBusy->text(), "Press ESC to Cancel");
    EXPECT_TRUE(during.editEnabled);
    EXPECT_TRUE(during.aboutEnabled);

    // After the run: idle again, one scan per program run.
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(window->picBusy->isVisible());
    for (QWidget* c : std::initializer_list<QWidget*>{window->lstDrive1, window->lstDrive2,
                                                      window->lsvM, window->btnExit})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_TRUE(window->btnMarkUp->isVisible());
    EXPECT_FALSE(window->btnRefresAll->isEnabled());
    EXPECT_EQ(window->btnRefresAll->toolTip(),
              "このバージョンでは、1回のプログラム起動につき1回のスキャンしか行なえません。");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "completed.");
    EXPECT_EQ(boxes.seen[0].title, "Pelmox");
    EXPECT_EQ(boxes.seen[0].icon, ui::MsgIcon::Information);
    EXPECT_EQ(window->inventory().Count(), 3);
    EXPECT_EQ(window->inventory().Text(3), "C:");
}

// The rows as the table's view has them, through Qt's interface alone.
std::vector<QString> viewRows(const QAbstractItemModel& m) {
    std::vector<QString> out;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m.columnCount(); ++c) cells << m.index(r, c).data().toString();
        out.push_back(cells.join(QLatin1Char('|')));
    }
    return out;
}

// Many servers, answers spread over many frames: the view is given rows
// during the run, and after it has exactly the table, in list order, each
// server's drives below it with their values.
TEST_F(FrmMScan, ABatchedScanLeavesTheViewWithExactlyTheExpectedRows) {
    QByteArray list;
    std::vector<QString> expected;
    for (int i = 1; i <= 150; ++i) {
        const std::string h = "h" + std::to_string(i);
        list += QByteArray("s") + QByteArray::number(i) + ',' + h.c_str() + '\n';
        expected.push_back(QStringLiteral("s%1|%2|||||||").arg(i).arg(h.c_str()));
        if (i % 10 == 0) continue;  // nothing answers: the server keeps no drive row
        for (const char* l : {"C", "D"}) {
            if (i % 7 == 0 && l[0] == 'D') continue;  // no D$ there
            factory->setShare(path(h, l), share(h, l, i % 3 == 0 ? 15 : 0));
            expected.push_back(
                QStringLiteral("%1:||25.0|NTFS|1MB|3MB|4MB|V|\\\\%2\\%1$").arg(l).arg(h.c_str()));
        }
    }
    open(list);
    tickOnly(*window, "CD");
    const QAbstractItemModel& view = *window->lsvM->model();
    int seenDuring = 0;
    Poll poll([&] {
        if (window->isScanning() && view.rowCount() > 150) seenDuring = view.rowCount();
        return false;
    });
    window->btnRefresAll->click();
    EXPECT_GT(seenDuring, 150) << "no drive row reached the view during the run";
    EXPECT_EQ(viewRows(view), expected);
    EXPECT_EQ(window->inventory().PendingRows(), 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "completed.");
}

TEST_F(FrmMScan, EscKeyWhileTheControlsAreDisabledAsksAndYesEndsTheRun) {
    open("one,h1\ntwo,h2\nthree,h3\n");
    window->setScanPoolSize(0);  // so that a probe in flight is the one the scan waits for
    tickOnly(*window, "CD");
    for (auto h : {"h1", "h2", "h3"})
        for (auto l : {"C", "D"}) factory->setShare(path(h, l), share(h, l, 30));
    // The scan starts at the last server: its C$ answers only after the key,
    // however late the window thread gets to run.
    FakeShare first = share("h3", "C");
    first.held = true;
    factory->setShare(path("h3", "C"), first);
    // Shift+ESC, sent to the disabled table while the last server's C$ is probed.
    bool pressed = false;
    Poll poll([&] {
        if (factory->callsInFlight() == 0 || pressed) return pressed;
        pressed = true;
        QTest::keyClick(window->lsvM, Qt::Key_Escape, Qt::ShiftModifier);
        factory->letGo(path("h3", "C"));
        return true;
    });
    window->btnRefresAll->click();

    ASSERT_TRUE(pressed);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, "処理をここで中断します。");
    EXPECT_EQ(boxes.seen[0].title, "Pelmox");
    EXPECT_EQ(boxes.seen[0].icon, ui::MsgIcon::Question);
    EXPECT_EQ(boxes.seen[0].buttons, ui::MsgButtons::YesNo);
    EXPECT_EQ(boxes.seen[1].text, "completed.");
    // The probe under way when ESC came still lands; nothing after it.
    EXPECT_EQ(dump(window->inventory()),
              (std::vector<std::string>{"one|SVR_DIS|-|h1|||||||", "two|SVR_DIS|-|h2|||||||",
                                        "three|SVR|-|h3|||||||",
                                        "C:|DRV|b||25.0|NTFS|1MB|3MB|4MB|V|\\\\h3\\C$"}));
    EXPECT_TRUE(window->p_Abort);
    EXPECT_FALSE(window->btnRefresAll->isEnabled());
    EXPECT_TRUE(window->btnMarkUp->isVisible());
}

TEST_F(FrmMScan, OtherKeysDoNotCancel) {
    open("one,h1\n");
    window->Form_KeyDown(Qt::Key_Space, Qt::NoModifier);
    window->Form_KeyDown(Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(window->p_Abort);
    window->Form_KeyDown(Qt::Key_Escape, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(window->p_Abort);
}

TEST_F(FrmMScan, CloseBoxDuringARunStopsItAndClosesTheWindow) {
    for (int pool : {0, kDefaultProbePoolSize}) {
        SCOPED_TRACE(pool);
        factory = std::make_shared<FakeDriveQueryFactory>();
        boxes.seen.clear();
        QByteArray list;
        for (int i = 1; i <= 50; ++i)
            list += "s" + QByteArray::number(i) + ",h" + QByteArray::number(i) + "\n";
        open(list);
        QApplication::processEvents();
        window->setScanPoolSize(pool);
        tickOnly(*window, "C");
        for (int i = 1; i <= 50; ++i) {
            FakeShare hangs = share("h" + std::to_string(i), "C");
            hangs.hang = true;
            factory->setShare(path("h" + std::to_string(i), "C"), hangs);
        }
        bool closedInRun = false;
        int workersDuring = 0;
        Poll poll([&] {
            if (factory->callsInFlight() == 0) return false;
            workersDuring = probeThreads();
            window->close();  // what the title bar's close box does
            closedInRun = window->isScanning();
            return true;
        });
        window->btnRefresAll->click();

        EXPECT_TRUE(closedInRun);
        EXPECT_GE(workersDuring, 1);
        EXPECT_FALSE(window->isScanning());
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(window->isUnloading());
        EXPECT_TRUE(boxes.seen.empty());  // not even "completed."
        EXPECT_EQ(window->inventory().Count(), 50);
        EXPECT_EQ(factory->callsInFlight(), 0);
        EXPECT_EQ(factory->servicesAlive(), 0);
        EXPECT_EQ(probeThreads(), 0);
        window.reset();
    }
}

TEST_F(FrmMScan, RefreshSelectedServerProbesJustThatRow) {
    open("one,h1\ntwo,h2\n");
    tickOnly(*window, "CE");
    factory->setShare(path("h1", "C"), share("h1", "C"));
    factory->setShare(path("h2", "C"), share("h2", "C"));
    factory->setShare(path("h2", "E"), share("h2", "E"));
    window->lsvM->setCurrentIndex(window->inventory().index(1, 0));
    window->btnRefreshSelected->click();
    EXPECT_EQ(dump(window->inventory()),
              (std::vector<std::string>{"one|SVR_DIS|-|h1|||||||", "two|SVR|-|h2|||||||",
                                        "C:|DRV|b||25.0|NTFS|1MB|3MB|4MB|V|\\\\h2\\C$",
                                        "E:|DRV|b||25.0|NTFS|1MB|3MB|4MB|V|\\\\h2\\E$"}));
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(window->btnRefresAll->isEnabled());  // the one scan-all is still to come
    EXPECT_FALSE(window->btnRefreshSelected->isVisible());
}

TEST_F(FrmMScan, WithoutAServiceEveryServerSaysSo) {
    open("one,h1\ntwo,h2\n");
    window->setDriveQueryFactory(nullptr);
    window->btnRefresAll->click();
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"429 Can't create object",
                                                       "429 Can't create object", "completed."}));
    EXPECT_EQ(boxes.seen[0].title, "btnRefreshSelected");
    EXPECT_EQ(boxes.seen[0].icon, ui::MsgIcon::Critical);
}

TEST_F(FrmMScan, ConnectAsIsAskedOnceAndCancelLeavesPermissionDenied) {
    open("one,h1\ntwo,h2\nthree,h3\n");
    tickOnly(*window, "C");
    factory->setCredentialProvider(window->credentialProvider());
    for (auto h : {"h1", "h2", "h3"}) {
        FakeShare s = share(h, "C");
        s.needsLogon = std::string(h) != "h2";
        factory->setShare(path(h, "C"), s);
    }
    ConnectAsAnswer answer(QStringLiteral("LAB\\alice"), QStringLiteral("pw"), false);
    window->btnRefresAll->click();
    EXPECT_EQ(answer.shown, 1);
    EXPECT_TRUE(answer.masked);
    EXPECT_EQ(answer.title, "Connect as");
    // Probes run ahead, so either server that needs a logon may be the one named.
    EXPECT_TRUE(answer.server == "The server h3 asks for a logon." ||
                answer.server == "The server h1 asks for a logon.")
        << answer.server;
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"70 Permission denied",
                                                       "70 Permission denied", "completed."}));
    EXPECT_TRUE(factory->logons().empty());
}

TEST_F(FrmMScan, ConnectAsDetailsServeEveryServerThatAsks) {
    open("one,h1\ntwo,h2\n");
    tickOnly(*window, "C");
    factory->setCredentialProvider(window->credentialProvider());
    for (auto h : {"h1", "h2"}) {
        FakeShare s = share(h, "C");
        s.needsLogon = true;
        factory->setShare(path(h, "C"), s);
    }
    ConnectAsAnswer answer(QStringLiteral("alice@LAB"), QStringLiteral("pw"), true);
    window->btnRefresAll->click();
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(factory->logons(), (std::vector<std::string>{"alice", "alice"}));
    EXPECT_EQ(window->inventory().Count(), 4);
    auto known = window->credentialProvider()->knownCredentials("h9");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->domain, "LAB");
    EXPECT_EQ(known->password.reveal(), "pw");
}

TEST(ConnectAsDialog, LogonNameForms) {
    const struct {
        const char* text;
        const char* domain;
        const char* user;
    } cases[] = {
        {"LAB\\alice", "LAB", "alice"}, {"alice@lab.example", "lab.example", "alice"},
        {"  alice  ", "", "alice"},     {"LAB\\", "LAB", ""},
        {"a@b@c", "c", "a@b"},          {"", "", ""},
    };
    for (const auto& c : cases) {
        const app::LogonName n = app::SplitLogonName(QString::fromUtf8(c.text));
        EXPECT_EQ(n.domain.toStdString(), c.domain) << c.text;
        EXPECT_EQ(n.user.toStdString(), c.user) << c.text;
    }
}

TEST(ConnectAsDialog, OkNeedsAUserAndThePasswordLeavesTheField) {
    app::ConnectAsDialog d(QStringLiteral("srv"));
    auto* ok = d.buttons->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    d.txtUser->setText(QStringLiteral("LAB\\"));
    EXPECT_FALSE(ok->isEnabled());
    d.txtUser->setText(QStringLiteral("LAB\\bob"));
    EXPECT_TRUE(ok->isEnabled());
    d.txtPassword->setText(QStringLiteral("s3cret"));
    d.accept();
    auto c = d.takeCredentials();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->user, "bob");
    EXPECT_EQ(c->password.reveal(), "s3cret");
    EXPECT_TRUE(d.txtPassword->text().isEmpty());

    app::ConnectAsDialog cancelled(QStringLiteral("srv"));
    cancelled.txtUser->setText(QStringLiteral("bob"));
    cancelled.reject();
    EXPECT_FALSE(cancelled.takeCredentials().has_value());
}

}  // namespace
}  // namespace tarnwick::scan::testing
