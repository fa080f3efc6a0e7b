// The whole road against real smbd servers on loopback (the farm fixture):
// scan, "Mark up lowspace", "Mark up", and the marked items that result.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <memory>

#include "app/frm_m.h"
#include "markup/dlg_markup.h"
#include "markup/frm_marked.h"
#include "platform/smb/smb_drive_query.h"
#include "tests/inventory/cut_text.h"
#include "tests/markup/window_fixture.h"
#include "tests/support/config_home.h"
#include "tests/support/farm_description.h"
#include "ui/message_box.h"

namespace tarnwick::markup {
namespace {

using testing::onNextModal;

// One row as "text|key|flag|sub-items 1..8".
std::vector<std::string> dump(const inventory::InventoryModel& m) {
    std::vector<std::string> out;
    for (int i = 1; i <= m.Count(); ++i) {
        std::string s = m.Text(i).toStdString() + '|' + m.IconKey(i).toStdString() + '|' +
                        (m.DisplayFlag(i) ? "b" : "-");
        for (int n = 1; n <= 8; ++n) s += '|' + m.SubItemText(i, n).toStdString();
        out.push_back(s);
    }
    return out;
}

class MarkupSmb : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::tarnwick::testing_support::FarmDescription farm =
            ::tarnwick::testing_support::readFarmDescription();
        ASSERT_TRUE(farm.ok()) << farm.error.toStdString();
        servers = farm.servers;
        QByteArray list;
        for (const char* name : {"north", "east", "south", "west"})
            list += QByteArray(name) + ',' + host(name).toUtf8() + '\n';
        QFile listFile(folder.filePath(QStringLiteral("Pelmox.txt")));
        ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
        listFile.write(list);
        listFile.close();

        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            messages.push_back(r.text.toStdString());
            return ui::MsgAnswer::Ok;
        });
        window = std::make_unique<app::frmM>(folder.path());
        smb::SmbOptions options;
        options.credentials = window->credentialProvider();
        options.kerberos = false;
        window->setDriveQueryFactory(std::make_shared<smb::SmbDriveQueryFactory>(options));
        // Qt's own checker over the main table, through the scan's inserts and
        // every mark-up; the first fault ends the test.
        checker = std::make_unique<QAbstractItemModelTester>(
            &window->inventory(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (int k = 0; k < 24; ++k) {  // C to G
            QListWidget* letters = k < 12 ? window->lstDrive1 : window->lstDrive2;
            letters->item(k % 12)->setCheckState(k < 5 ? Qt::Checked : Qt::Unchecked);
        }
        // Every column, all the way through the scan, only ever widens.
        QObject::connect(window->lsvM->header(), &QHeaderView::sectionResized,
                         [this](int column, int oldSize, int newSize) {
                             if (newSize < oldSize) narrowed.push_back(column);
                         });
        window->resize(1600, 600);
        window->show();
        window->btnRefresAll->click();
        ASSERT_EQ(messages, std::vector<std::string>{"completed."});
        ASSERT_TRUE(window->btnMarkUp->isVisible());
    }
    void TearDown() override {
        checker.reset();
        window.reset();
        ui::setMessageHandler({});
    }
    [[nodiscard]] QString host(const char* server) const {
        return servers[QLatin1String(server)]["host"].toString();
    }
    [[nodiscard]] std::string h(const char* server) const { return host(server).toStdString(); }
    [[nodiscard]] std::string unc(const char* server, const char* share) const {
        return "\\\\" + h(server) + "\\" + share;
    }

    // "Mark up lowspace", then set runs on the dialog and "Mark up" is clicked;
    // returns what the marked-items window listed.
    std::vector<std::string> markUp(const std::function<void(dlgMarkup&)>& set) {
        std::vector<std::string> listed;
        onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<dlgMarkup*>(modal);
            ASSERT_TRUE(dialog);
            set(*dialog);
            onNextModal([&](QWidget* next) {
                auto* marked = qobject_cast<frmMarked*>(next);
                ASSERT_TRUE(marked);
                EXPECT_EQ(marked->parentWidget(), window.get());
                listed = dump(marked->marked());
                marked->close();
            });
            dialog->OKButton->click();
        });
        window->btnMarkUp->click();
        testing::runDeferredDeletes();
        return listed;
    }

    QJsonObject servers;
    ::tarnwick::testing_support::OwnConfigHome config;  // the user's own list stays out
    QTemporaryDir folder;
    std::vector<std::string> messages;
    std::vector<int> narrowed;
    std::unique_ptr<app::frmM> window;
    std::unique_ptr<QAbstractItemModelTester> checker;
};

std::vector<int> sectionSizes(const QTreeView* view) {
    std::vector<int> out;
    for (int c = 0; c < view->header()->count(); ++c) out.push_back(view->header()->sectionSize(c));
    return out;
}

TEST_F(MarkupSmb, AfterAScanNoValueOrHeaderIsCutShortAndMarkedItemsShowsTheSameWidths) {
#if !defined(Q_OS_WIN)
    // Debian's default font, as a new user has it.
    EXPECT_EQ(QFontInfo(window->lsvM->font()).family(), QStringLiteral("DejaVu Sans"));
#endif
    QApplication::processEvents();
    const QRect all = window->lsvM->viewport()->rect();
    ASSERT_GT(all.width(), window->lsvM->header()->length()) << "every column in view";
    EXPECT_FALSE(tarnwick::testing_support::cutsText(window->lsvM));
    EXPECT_EQ(narrowed, std::vector<int>{});
    const std::vector<int> designed = {107, 98, 67, 67, 67, 67, 67, 67, 67};
    const std::vector<int> shown = sectionSizes(window->lsvM);
    for (int c = 0; c < 9; ++c) EXPECT_GE(shown[c], designed[c]) << c;
    // The widest values are bold drive rows such as 102400MB.
    EXPECT_GT(shown[6], designed[6]);

    std::vector<int> marked;
    bool markedCut = true;
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<dlgMarkup*>(modal);
        ASSERT_TRUE(dialog);
        onNextModal([&](QWidget* next) {
            auto* w = qobject_cast<frmMarked*>(next);
            ASSERT_TRUE(w);
            w->resize(1600, 400);
            QApplication::processEvents();
            marked = sectionSizes(w->lsvMarked);
            markedCut = tarnwick::testing_support::cutsText(w->lsvMarked);
            w->close();
        });
        dialog->OKButton->click();
    });
    window->btnMarkUp->click();
    testing::runDeferredDeletes();
    EXPECT_EQ(marked, shown);
    EXPECT_FALSE(markedCut);
}

TEST_F(MarkupSmb, MarkUpListsExactlyTheLowDrivesUnderTheirServers) {
    const auto table = dump(window->inventory());

    // The initial conditions: below 15 %, CDFS ignored. "FAT" and "exFAT" never count;
    // south's C: at exactly 15.0 is not below.
    EXPECT_EQ(markUp([](dlgMarkup&) {}),
              (std::vector<std::string>{
                  "north|SVR|-|" + h("north") + "|||||||",
                  "C:|DRV|b||07.5|NTFS|7680MB|94720MB|102400MB|SYSTEM|" + unc("north", "C$"),
                  "south|SVR|-|" + h("south") + "|||||||",
                  "G:|DRV|b||04.9|FAT16|50MB|974MB|1024MB|BOOT|" + unc("south", "G$"),
              }));

    // Below 500 MB: north has none left once its CD is ignored.
    EXPECT_EQ(markUp([](dlgMarkup& d) { d.optLower[1]->click(); }),
              (std::vector<std::string>{
                  "south|SVR|-|" + h("south") + "|||||||",
                  "D:|DRV|b||48.7|FAT32|499MB|525MB|1024MB|USB|" + unc("south", "D$"),
                  "G:|DRV|b||04.9|FAT16|50MB|974MB|1024MB|BOOT|" + unc("south", "G$"),
              }));

    // The dialog kept megabyte mode; now the CD counts too.
    EXPECT_EQ(markUp([](dlgMarkup& d) {
                  EXPECT_TRUE(d.optLower[1]->isChecked());
                  d.chkCDFS->click();
              }),
              (std::vector<std::string>{
                  "north|SVR|-|" + h("north") + "|||||||",
                  "E:|DRV|b||00.0|CDFS|0MB|700MB|700MB|DISC|" + unc("north", "E$"),
                  "south|SVR|-|" + h("south") + "|||||||",
                  "D:|DRV|b||48.7|FAT32|499MB|525MB|1024MB|USB|" + unc("south", "D$"),
                  "G:|DRV|b||04.9|FAT16|50MB|974MB|1024MB|BOOT|" + unc("south", "G$"),
              }));

    // The main table is only read.
    EXPECT_EQ(dump(window->inventory()), table);
    EXPECT_EQ(messages, std::vector<std::string>{"completed."});
}

TEST_F(MarkupSmb, ClosingTheMainWindowUnloadsTheHiddenDialog) {
    markUp([](dlgMarkup&) {});
    QPointer<dlgMarkup> dialog = dlgMarkup::Loaded(window.get());
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isVisible());
    window->btnExit->click();
    testing::runDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
}

}  // namespace
}  // namespace tarnwick::markup
