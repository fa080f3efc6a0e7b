// The main window scanning real smbd servers on loopback (the farm fixture):
// the values of real shares, unreachable and refusing servers, ESC, the close
// box, the same table whatever the pool size, and a server's letters in one
// flight, counted by a relay.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <iostream>

#include "platform/smb/smb_drive_query.h"
#include "scan/engine_source.h"
#include "tests/scan/gui_test_support.h"
#include "tests/scan/scan_test_support.h"
#include "tests/smb/farm.h"
#include "tests/smb/relay.h"
#include "tests/support/farm_description.h"

namespace tarnwick::scan::testing {
namespace {

// Why a password logon cannot be had here, or empty.
std::string noPasswordLogon() {
    return smb::testing::underWine()
               ? "wine's NTLM gives no session key, so a password logon cannot be signed"
               : "";
}

// The farm's description (TARNWICK_FARM): each server's host and its shares.
class Farm {
  public:
    Farm() : servers_(::tarnwick::testing_support::readFarmDescription().servers) {}
    [[nodiscard]] bool ok() const { return !servers_.isEmpty(); }
    [[nodiscard]] QString host(const char* server) const {
        return servers_[QLatin1String(server)]["host"].toString();
    }
    [[nodiscard]] std::string address(const char* server) const {
        return servers_[QLatin1String(server)]["address"].toString().toStdString();
    }
    [[nodiscard]] int port(const char* server) const {
        return servers_[QLatin1String(server)]["port"].toInt();
    }
    // The account and password that log on to server as tw_alice.
    [[nodiscard]] QString account(const char* server) const {
        return servers_[QLatin1String(server)]["users"]["tw_alice"]["name"].toString();
    }
    [[nodiscard]] QString password(const char* server) const {
        return servers_[QLatin1String(server)]["users"]["tw_alice"]["password"].toString();
    }
    // Failed logons of account that the server's logon audit recorded so far.
    [[nodiscard]] int failedLogons(const char* server, const QString& who) const {
        QFile f(servers_[QLatin1String(server)]["log"].toString());
        if (!f.open(QIODevice::ReadOnly)) return -1;
        int n = 0;
        const QByteArray user = "\\[" + who.toUtf8() + "] at";
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains("Auth: [") && line.contains(user) &&
                line.contains("status [NT_STATUS_") && !line.contains("status [NT_STATUS_OK]"))
                ++n;
        return n;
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
        openList(farm.list(servers), letters, pool);
    }
    void openList(const QByteArray& list, const std::string& letters, int pool) {
        window.reset();
        folder = std::make_unique<ProgramFolder>(list);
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
    // For the whole test, across windows: the user's own list stays out.
    ::tarnwick::testing_support::OwnConfigHome configHome;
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

// A server whose letters fail part-way: C$ answers, D$ refuses, E$ answers.
// The window shows C:, then the refusal's box, and never E:, whatever the
// pool. As a guest the refusal asks for a logon (answered Cancel); with a
// password it comes back in the TREE_CONNECT burst.
TEST_F(FrmMScanSmb, ARefusedLetterStopsTheServerThereAndLaterLettersAreNotShown) {
    struct Case {
        const char* server;
        bool password;
    };
    for (const Case c : {Case{"split", false}, Case{"splituser", true}}) {
        if (c.password && !noPasswordLogon().empty()) GTEST_SKIP() << noPasswordLogon();
        for (int pool : {0, 1, kDefaultProbePoolSize}) {
            SCOPED_TRACE(std::string(c.server) + " pool " + std::to_string(pool));
            boxes.seen.clear();
            open({c.server}, "CDE", pool);
            ConnectAsAnswer answer(c.password ? farm.account(c.server) : QString(),
                                   c.password ? farm.password(c.server) : QString(), c.password);
            window->btnRefresAll->click();
            EXPECT_EQ(answer.shown, 1);
            const std::vector<std::string> expected = {
                std::string(c.server) + "|SVR|-|" + h(c.server) + "|||||||",
                "C:|DRV|b||50.0|NTFS|512MB|512MB|1024MB|SPLIT|" + unc(c.server, "C$"),
            };
            EXPECT_EQ(dump(window->inventory()), expected);
            EXPECT_EQ(boxes.texts(),
                      (std::vector<std::string>{"70 Permission denied", "completed."}));
        }
    }
}

// Five letters of one server behind a relay that counts the client's bursts:
// after the logon the pool sends them in one flight, at most 6 round trips
// in all (14 one share after the other).
TEST_F(FrmMScanSmb, FiveLettersOfOneServerTakeAtMostSixRoundTrips) {
    for (int pool : {1, kDefaultProbePoolSize}) {
        SCOPED_TRACE(pool);
        boxes.seen.clear();
        smb::testing::Relay relay(farm.address("five"), farm.port("five"));
        const std::string host = relay.endpoint();
        openList(QByteArray("five,") + host.c_str() + "\n", "CDEFG", pool);
        window->btnRefresAll->click();
        std::vector<std::string> expected = {"five|SVR|-|" + host + "|||||||"};
        for (int k = 0; k < 5; ++k) {
            const std::string letter(1, static_cast<char>('C' + k));
            const int freeMb = 1024 * (k + 1);
            expected.push_back(letter + ":|DRV|b||" + std::to_string(10 * (k + 1)) + ".0|NTFS|" +
                               std::to_string(freeMb) + "MB|" + std::to_string(10240 - freeMb) +
                               "MB|10240MB|F" + letter + "|\\\\" + host + "\\" + letter + "$");
        }
        EXPECT_EQ(dump(window->inventory()), expected);
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"completed."}));
        window.reset();
        relay.waitUntilClosed();
        EXPECT_EQ(relay.connections(), 1);
        EXPECT_LE(relay.clientBursts(), 6);
        std::cout << "pool " << pool << ": " << relay.clientBursts()
                  << " client bursts for five letters\n";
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

// One letter, or several sent in one flight: the close ends the wait alike.
TEST_F(FrmMScanSmb, CloseBoxWhileAServerKeepsSilentEndsAtOnce) {
    for (const char* letters : {"C", "CDE"}) {
        SCOPED_TRACE(letters);
        boxes.seen.clear();
        open({"alpha", "mute"}, letters, kDefaultProbePoolSize);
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
}

// Answers "Connect as" dialogs in turn from a script, recording what each said.
class ConnectAsScript {
  public:
    struct Shown {
        std::string server;   // the dialog's first line
        std::string refused;  // its refusal line, "" when hidden
    };
    explicit ConnectAsScript(std::vector<std::pair<QString, QString>> answers)
        : answers_(std::move(answers)), poll_([this] {
              auto* d = qobject_cast<app::ConnectAsDialog*>(QApplication::activeModalWidget());
              if (!d || d == last_) return false;
              last_ = d;
              shown.push_back({d->lblServer->text().toStdString(),
                               d->lblRefused->isVisibleTo(d) ? d->lblRefused->text().toStdString()
                                                             : std::string()});
              if (shown.size() > answers_.size()) {
                  d->reject();
                  return false;
              }
              const auto& [user, password] = answers_[shown.size() - 1];
              QTest::keyClicks(d->txtUser, user);
              QTest::keyClicks(d->txtPassword, password);
              d->accept();
              return false;
          }) {}
    std::vector<Shown> shown;

  private:
    std::vector<std::pair<QString, QString>> answers_;
    QPointer<app::ConnectAsDialog> last_;
    Poll poll_;
};

// The real broker in front of the real client and real smbd servers that
// count failed logons: [needs a password, takes guests, needs a password],
// the first answer mistyped, the second right. The refused password reaches
// its server once, the guest server keeps its rows, and the other server is
// asked again, saying which server refused, and scans. Whatever the pool.
TEST_F(FrmMScanSmb, AMistypedPasswordIsSentOnceAndTheNextServerAsksAgain) {
    if (!noPasswordLogon().empty()) GTEST_SKIP() << noPasswordLogon();
    const QString user = farm.account("locked1");
    ASSERT_EQ(user, farm.account("locked2"));  // one account farm-wide
    const QString right = farm.password("locked1");
    int lockedFailures[2] = {farm.failedLogons("locked1", user),
                             farm.failedLogons("locked2", user)};
    ASSERT_GE(lockedFailures[0], 0) << "no logon audit in the farm";
    for (int pool : {0, 1, kDefaultProbePoolSize}) {
        SCOPED_TRACE(pool);
        boxes.seen.clear();
        open({"locked1", "guest1", "locked2"}, "CD", pool);
        ConnectAsScript script({{user, QStringLiteral("not-") + right}, {user, right}});
        window->btnRefresAll->click();

        // The scan starts at the last row, so one at a time locked2 is asked
        // first; a pool may reach either first.
        ASSERT_EQ(script.shown.size(), 2u);
        const bool firstIsLocked2 =
            script.shown[0].server == "The server " + h("locked2") + " asks for a logon.";
        const char* refused = firstIsLocked2 ? "locked2" : "locked1";
        const char* scanned = firstIsLocked2 ? "locked1" : "locked2";
        if (pool <= 1) EXPECT_TRUE(firstIsLocked2);
        EXPECT_EQ(script.shown[0].server, "The server " + h(refused) + " asks for a logon.");
        EXPECT_EQ(script.shown[0].refused, "");
        EXPECT_EQ(script.shown[1].server, "The server " + h(scanned) + " asks for a logon.");
        EXPECT_EQ(script.shown[1].refused,
                  "The user name or password for " + h(refused) + " was refused.");

        const auto row = [&](const char* server, bool scans) {
            return std::string(server) + (scans ? "|SVR|-|" : "|SVR_DIS|-|") + h(server) +
                   "|||||||";
        };
        std::vector<std::string> expected = {row("locked1", firstIsLocked2)};
        if (firstIsLocked2)
            expected.push_back("C:|DRV|b||50.0|NTFS|512MB|512MB|1024MB|L1|" + unc("locked1", "C$"));
        expected.push_back(row("guest1", true));
        expected.push_back("C:|DRV|b||25.0|NTFS|256MB|768MB|1024MB|G1|" + unc("guest1", "C$"));
        expected.push_back("D:|DRV|b||100.0|FAT32|1024MB|0MB|1024MB|G1D|" + unc("guest1", "D$"));
        expected.push_back(row("locked2", !firstIsLocked2));
        if (!firstIsLocked2)
            expected.push_back("C:|DRV|b||75.0|NTFS|768MB|256MB|1024MB|L2|" + unc("locked2", "C$"));
        EXPECT_EQ(dump(window->inventory()), expected);
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"70 Permission denied", "completed."}));

        // The mistyped password reached its server once; the right one was never refused.
        const int r = firstIsLocked2 ? 1 : 0;
        const int s2 = firstIsLocked2 ? 0 : 1;
        EXPECT_EQ(farm.failedLogons(refused, user) - lockedFailures[r], 1);
        EXPECT_EQ(farm.failedLogons(scanned, user) - lockedFailures[s2], 0);
        lockedFailures[0] = farm.failedLogons("locked1", user);
        lockedFailures[1] = farm.failedLogons("locked2", user);
    }
}

// One server that wants the password, in the list three times: under its
// own name, under a second name at the same address, and at a second port
// of that address (a relay on the server's own address). The details typed
// once serve every entry, and no logon fails. The server is one no other
// test logs on to, so its failed logons are this test's alone.
TEST_F(FrmMScanSmb, DetailsTypedOnceServeEveryEntryAndEveryPortOfOneServer) {
    if (!noPasswordLogon().empty()) GTEST_SKIP() << noPasswordLogon();
    const QString user = farm.account("locked1solo");
    const QString right = farm.password("locked1solo");
    smb::testing::Relay secondPort(farm.address("locked1solo"), farm.port("locked1solo"), {},
                                   farm.address("locked1solo"));
    ASSERT_NE(secondPort.port(), 0);
    const std::string other = secondPort.endpoint();
    const QByteArray list = "locked1solo," + farm.host("locked1solo").toUtf8() + "\nalias," +
                            farm.host("locked1solo").toUtf8() + "\nport2," +
                            QByteArray(other.c_str()) + "\n";
    for (int pool : {0, 1, kDefaultProbePoolSize}) {
        SCOPED_TRACE(pool);
        boxes.seen.clear();
        const int failures = farm.failedLogons("locked1solo", user);
        openList(list, "C", pool);
        ConnectAsScript script({{user, right}});
        window->btnRefresAll->click();

        EXPECT_EQ(script.shown.size(), 1u);
        const std::string drive = "C:|DRV|b||50.0|NTFS|512MB|512MB|1024MB|L1|\\\\";
        EXPECT_EQ(dump(window->inventory()),
                  (std::vector<std::string>{
                      "locked1solo|SVR|-|" + h("locked1solo") + "|||||||",
                      drive + h("locked1solo") + "\\C$",
                      "alias|SVR|-|" + h("locked1solo") + "|||||||",
                      drive + h("locked1solo") + "\\C$",
                      "port2|SVR|-|" + other + "|||||||",
                      drive + other + "\\C$",
                  }));
        EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"completed."}));
        EXPECT_EQ(farm.failedLogons("locked1solo", user) - failures, 0);
    }
}

}  // namespace
}  // namespace tarnwick::scan::testing
