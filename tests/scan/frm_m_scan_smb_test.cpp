// The main window scanning real smbd servers on loopback (the farm fixture):
// the values of real shares, unreachable and refusing servers, ESC, the close
// box, and the same table whatever the pool size.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/smb/smb_drive_query.h"
#include "scan/engine_source.h"
#include "tests/scan/gui_test_support.h"
#include "tests/scan/scan_test_support.h"

namespace tarnwick::scan::testing {
namespace {

// The farm's description (TARNWICK_FARM): each server's host and its shares.
class Farm {
  public:
    Farm() {
        QFile f(qEnvironmentVariable("TARNWICK_FARM"));
        if (f.open(QIODevice::ReadOnly))
            servers_ = QJsonDocument::fromJson(f.readAll())["servers"].toObject();
    }
    [[nodiscard]] bool ok() const { return !servers_.isEmpty(); }
    [[nodiscard]] QString host(const char* server) const {
        return servers_[QLatin1String(server)]["host"].toString();
    }
    [[nodiscard]] QString volume(const char* server, const char* share) const {
        return servers_[QLatin1String(server)]["shares"][QLatin1String(share)]["expect_volume"]
            .toString();
    }
    // A list file naming the servers in order.
    [[nodiscard]] QByteArray list(std::initializer_list<const char*> names) const {
        QByteArray out;
        for (const char* n : names) out += QByteArray(n) + "," + host(n).toUtf8() + "\n";
        return out;
    }

  private:
    QJsonObject servers_;
};

class FrmMScanSmb : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(farm.ok()) << "TARNWICK_FARM names no farm: run through CTest, which starts it";
    }
    void open(std::initializer_list<const char*> servers, const std::string& letters, int pool) {
        window.reset();
        folder = std::make_unique<ProgramFolder>(farm.list(servers));
        window = std::make_unique<app::frmM>(folder->path());
        smb::SmbOptions options;
        options.credentials = window->credentialProvider();
        options.kerberos = false;
        window->setDriveQueryFactory(std::make_shared<smb::SmbDriveQueryFactory>(options));
        window->setScanPoolSize(pool);
        tickOnly(*window, letters);
        window->show();
    }
    [[nodiscard]] std::string h(const char* server) const {
        return farm.host(server).toStdString();
    }
    [[nodiscard]] std::string unc(const char* server, const char* share) const {
        return "\\\\" + h(server) + "\\" + share;
    }

    Farm farm;
    ScriptedBoxes boxes;
    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<app::frmM> window;
};

TEST_F(FrmMScanSmb, RealSharesGiveTheirRowsInListOrderWhateverThePool) {
    for (int pool : {0, 1, kDefaultProbePoolSize}) {
        SCOPED_TRACE(pool);
        boxes.seen.clear();
        open({"alpha", "bravo", "charlie", "echo", "denied", "zero"}, "CDEZ", pool);
        // The refusing share makes the client ask for a logon: once, answered Cancel.
        ConnectAsAnswer cancel(QString(), QString(), false);
        window->btnRefresAll->click();
        EXPECT_EQ(cancel.shown, 1);
        EXPECT_EQ(cancel.server, "The server " + h("denied") + " asks for a logon.");

        const std::vector<std::string> expected = {
            "alpha|SVR|-|" + h("alpha") + "|||||||",
            "C:|DRV|b||07.5|NTFS|7680MB|94720MB|102400MB|SYSTEM|" + unc("alpha", "C$"),
            "D:|DRV|b||50.0|FAT32|16384MB|16384MB|32768MB|DATA|" + unc("alpha", "D$"),
            "Z:|DRV|b||25.0|NTFS|4768371MB|14305114MB|19073486MB|ARCHIVE|" + unc("alpha", "Z$"),
            "bravo|SVR_DIS|-|" + h("bravo") + "|||||||",
            "charlie|SVR|-|" + h("charlie") + "|||||||",
            "C:|DRV|b||00.0|CDFS|0MB|700MB|700MB|DISC|" + unc("charlie", "C$"),
            "echo|SVR|-|" + h("echo") + "|||||||",
            "C:|DRV|b||50.0|NTFS|1024MB|1024MB|2048MB|ECHO|" + unc("echo", "C$"),
            "D:|DRV|b||50.0|NTFS|0MB|0MB|1MB|" + farm.volume("echo", "D$").toStdString() + "|" +
                unc("echo", "D$"),
            // C$ refuses: the message, and its D$ is not shown.
            "denied|SVR_DIS|-|" + h("denied") + "|||||||",
            // A total of 0: the row keeps what came before the percentage.
            "zero|SVR|-|" + h("zero") + "|||||||",
            "C:|DRV|b||||||||",
        };
        EXPECT_EQ(dump(window->inventory()), expected);
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"11 Division by zero",
                                                           "70 Permission denied", "completed."}));
        ASSERT_EQ(boxes.seen.size(), 3u);
        for (int i : {0, 1}) {
            EXPECT_EQ(boxes.seen[i].title, "btnRefreshSelected");
            EXPECT_EQ(boxes.seen[i].icon, ui::MsgIcon::Critical);
        }
        EXPECT_EQ(boxes.seen[2].title, "Pelmox");
        EXPECT_FALSE(window->btnRefresAll->isEnabled());
        EXPECT_TRUE(window->btnMarkUp->isVisible());
    }
}

TEST_F(FrmMScanSmb, NoLetterTickedChangesNothing) {
    open({"alpha", "echo"}, "", kDefaultProbePoolSize);
    const auto before = dump(window->inventory());
    window->btnRefresAll->click();
    EXPECT_EQ(dump(window->inventory()), before);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"completed."}));
}

// ESC before the run's first event run: the question comes at the first letter
// of the last server.
void pressEscAtTheStart(app::frmM& w) {
    QCoreApplication::postEvent(w.lsvM,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(w.lsvM,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
}

TEST_F(FrmMScanSmb, EscAnsweredYesEndsTheRunAndNoGoesOn) {
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        boxes.seen.clear();
        boxes.answers = {yes};
        open({"alpha", "echo"}, "C", kDefaultProbePoolSize);
        pressEscAtTheStart(*window);
        window->btnRefresAll->click();
        EXPECT_EQ(boxes.texts(),
                  (std::vector<std::string>{"処理をここで中断します。", "completed."}));
        EXPECT_EQ(window->inventory().Count(), yes ? 2 : 4);
        EXPECT_FALSE(window->btnRefresAll->isEnabled());
    }
}

TEST_F(FrmMScanSmb, CloseBoxWhileAServerKeepsSilentEndsAtOnce) {
    open({"alpha", "mute"}, "C", kDefaultProbePoolSize);
    QApplication::processEvents();
    bool busyPointer = false, busyPanel = false;
    QTimer::singleShot(300, window.get(), [&] {
        busyPointer = window->cursor().shape() == Qt::WaitCursor;
        busyPanel = window->picBusy->isVisible();
        window->close();
    });
    QElapsedTimer clock;
    clock.start();
    window->btnRefresAll->click();
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(busyPointer);
    EXPECT_TRUE(busyPanel);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.seen.empty());
    // Ended by the close, well before the silent server's reply would time out.
    EXPECT_LT(took, 4000);
    EXPECT_EQ(probeThreads(), 0);
}

}  // namespace
}  // namespace tarnwick::scan::testing
