// Cancelling a scan of real smbd servers on loopback (the farm fixture)
// with the real message boxes: an ESC that closes an error box is an ESC for
// the run and brings the same question as one at the top of a letter, the
// question takes only Yes or No, and no answer removes a row already shown.

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/smb/smb_drive_query.h"
#include "scan/engine_source.h"
#include "tests/support/farm_description.h"
#include "window_fixture.h"

namespace tarnwick::app {
namespace {

using testing_support::WindowTest;

// The farm's description (TARNWICK_FARM): each server's host.
class Farm {
  public:
    Farm() : servers_(::tarnwick::testing_support::readFarmDescription().servers) {}
    [[nodiscard]] bool ok() const { return !servers_.isEmpty(); }
    [[nodiscard]] QByteArray line(const QString& server) const {
        return server.toUtf8() + "," + servers_[server]["host"].toString().toUtf8() + "\n";
    }

  private:
    QJsonObject servers_;
};

// Every box the run shows, answered from the test while it is up.
class Boxes {
  public:
    using Answer = std::function<void(QMessageBox*, int index)>;
    explicit Boxes(Answer answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    std::vector<QString> texts;

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last_) return;
        last_ = box;
        texts.push_back(box->text());
        answer_(box, static_cast<int>(texts.size()) - 1);
    }
    Answer answer_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

class CancelSmb : public WindowTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(farm_.ok())
            << "TARNWICK_FARM names no farm: run through CTest, which starts it";
        ui::setMessageHandler({});  // the real boxes
    }
    // The list's servers in order, every ticked letter "C" and "D".
    frmM& scanning(const std::vector<QString>& servers) {
        QByteArray list;
        for (const QString& s : servers) list += farm_.line(s);
        writeList(list);
        frmM& w = open();
        smb::SmbOptions options;
        options.credentials = w.credentialProvider();
        options.kerberos = false;
        options.connectTimeout = std::chrono::milliseconds(2000);
        options.replyTimeout = std::chrono::milliseconds(1500);
        w.setDriveQueryFactory(std::make_shared<smb::SmbDriveQueryFactory>(options));
        w.setScanPoolSize(GetParam());
        w.lstDrive1->item(1)->setCheckState(Qt::Checked);  // D
        for (int i = 2; i <= 4; ++i) w.lstDrive1->item(i)->setCheckState(Qt::Unchecked);
        w.show();
        return w;
    }
    // Rows of the table as "text|icon".
    static std::vector<std::string> rows(const frmM& w) {
        std::vector<std::string> out;
        for (int i = 1; i <= w.inventory().Count(); ++i)
            out.push_back((w.inventory().Text(i) + "|" + w.inventory().IconKey(i)).toStdString());
        return out;
    }

    Farm farm_;
};

// Rows as they stand after a guest server (alpha, C and D) was probed.
std::vector<std::string> alphaRows() { return {"alpha|SVR", "C:|DRV", "D:|DRV"}; }

TEST_P(CancelSmb, EscapeInAnErrorBoxAsksAndEachAnswerKeepsWhatWasShown) {
    // A guest server, a silent one, the guest server again: the last row is
    // probed first, so its drive rows are in the table when the box comes.
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        frmM& w =
            scanning({QStringLiteral("alpha"), QStringLiteral("mute01"), QStringLiteral("alpha")});
        std::vector<std::string> shownAtTheBox;
        Boxes boxes([&](QMessageBox* box, int index) {
            if (index == 0) {
                shownAtTheBox = rows(w);
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (box->text() == QStringLiteral("処理をここで中断します。")) {
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            } else {
                box->button(QMessageBox::Ok)->click();
            }
        });
        w.btnRefresAll->click();

        std::vector<std::string> third = alphaRows();
        third.insert(third.begin(), {"alpha|SVR_DIS", "mute01|SVR_DIS"});
        EXPECT_EQ(shownAtTheBox, third);
        ASSERT_EQ(boxes.texts.size(), 3u);
        EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("75 ")))
            << boxes.texts[0].toStdString();
        EXPECT_EQ(boxes.texts[1], QStringLiteral("処理をここで中断します。"));
        EXPECT_EQ(boxes.texts[2], QStringLiteral("completed."));
        std::vector<std::string> expected =
            yes ? std::vector<std::string>{"alpha|SVR_DIS"} : alphaRows();
        expected.push_back("mute01|SVR_DIS");
        for (const auto& r : alphaRows()) expected.push_back(r);
        EXPECT_EQ(rows(w), expected);
        EXPECT_FALSE(w.isScanning());
        EXPECT_TRUE(w.btnMarkUp->isVisible());
        window_.reset();
    }
}

TEST_P(CancelSmb, EscapeYesInAStormOfSilentServersEndsItAndKeepsEarlierRows) {
    std::vector<QString> servers = {QStringLiteral("alpha")};
    for (int i = 1; i <= 20; ++i)
        servers.push_back(QStringLiteral("mute%1").arg(i, 2, 10, QLatin1Char('0')));
    servers.push_back(QStringLiteral("bravo"));
    frmM& w = scanning(servers);

    Boxes boxes([](QMessageBox* box, int index) {
        if (index == 0)
            QTest::keyClick(box, Qt::Key_Escape);
        else if (box->text() == QStringLiteral("処理をここで中断します。"))
            box->button(QMessageBox::Yes)->click();
        else
            box->button(QMessageBox::Ok)->click();
    });
    w.btnRefresAll->click();

    ASSERT_EQ(boxes.texts.size(), 3u) << boxes.texts.back().toStdString();
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("75 "))) << boxes.texts[0].toStdString();
    EXPECT_EQ(boxes.texts[1], QStringLiteral("処理をここで中断します。"));
    EXPECT_EQ(boxes.texts[2], QStringLiteral("completed."));
    // bravo, probed first, keeps its drive; the rest were never reached.
    std::vector<std::string> expected;
    for (const QString& s : servers)
        if (s != QStringLiteral("bravo")) expected.push_back(s.toStdString() + "|SVR_DIS");
    expected.push_back("bravo|SVR");
    expected.push_back("C:|DRV");
    EXPECT_EQ(rows(w), expected);
    EXPECT_FALSE(w.isScanning());
    EXPECT_TRUE(w.btnMarkUp->isVisible());
    EXPECT_FALSE(w.btnRefresAll->isEnabled());
}

TEST_P(CancelSmb, EscapeDoesNotAnswerTheQuestionOnlyYesDoes) {
    frmM& w = scanning({QStringLiteral("alpha"), QStringLiteral("bravo")});
    bool openAfterEscape = false;
    bool openAfterClose = false;
    Boxes boxes([&](QMessageBox* box, int index) {
        if (index > 0) {
            box->button(QMessageBox::Ok)->click();
            return;
        }
        QPointer<QMessageBox> guard(box);
        QTest::keyClick(box, Qt::Key_Escape);
        QTest::keyClick(box, Qt::Key_Escape);
        QApplication::processEvents();
        openAfterEscape = guard && guard->isVisible();
        if (!guard) return;
        box->close();
        QApplication::processEvents();
        openAfterClose = guard && guard->isVisible();
        if (guard) box->button(QMessageBox::Yes)->click();
    });
    // ESC in the main window as the run starts: the question comes at the
    // first letter of the first server probed (the last row).
    QTimer::singleShot(0, &w, [&w] { QTest::keyClick(w.lsvM, Qt::Key_Escape); });
    w.btnRefresAll->click();

    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("処理をここで中断します。"));
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(boxes.texts[1], QStringLiteral("completed."));
    // Yes ended the run before any share was read.
    EXPECT_EQ(rows(w), (std::vector<std::string>{"alpha|SVR_DIS", "bravo|SVR_DIS"}));
}

INSTANTIATE_TEST_SUITE_P(Pools, CancelSmb, ::testing::Values(0, scan::kDefaultProbePoolSize),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("OneAtATime")
                                                    : std::string("Pool");
                         });

}  // namespace
}  // namespace tarnwick::app
