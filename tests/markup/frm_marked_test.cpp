// The "Marked Items" window on the offscreen platform.
#include "markup/frm_marked.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTest>

#include "inventory/report_view.h"
#include "markup/dlg_markup.h"
#include "tests/markup/window_fixture.h"

namespace tarnwick::markup {
namespace {

using testing::addDrive;
using testing::addServer;
using testing::onNextModal;
using testing::runDeferredDeletes;

class FrmMarkedTest : public ::testing::Test {
  protected:
    // Two servers, one low drive under the first.
    void prepareTable() {
        addServer(f.table, "SRV1", "127.0.0.1");
        addDrive(f.table, "C", "07.5", "NTFS", "75MB");
        addDrive(f.table, "D", "40.0", "NTFS", "400MB");
        addServer(f.table, "SRV2", "127.0.0.2");
        addDrive(f.table, "C", "60.0", "NTFS", "600MB");
    }
    static std::vector<std::string> names(const inventory::InventoryModel& m) {
        std::vector<std::string> out;
        for (int i = 1; i <= m.Count(); ++i) out.push_back(m.Text(i).toStdString());
        return out;
    }
    testing::WindowFixture f;
    testing::ModalWatchdog watchdog;
};

using Names = std::vector<std::string>;

TEST_F(FrmMarkedTest, LoadCopiesTheColumnsAndBorrowsTheImageList) {
    inventory::InventoryModel other;
    other.AddColumn(QStringLiteral("First"), 1500);
    other.AddColumn(QStringLiteral("Second"), 3000);
    inventory::ImageList images;
    MarkupContext context{f.owner, &other, &images};
    auto* w = new frmMarked(context);

    const auto& m = w->marked();
    ASSERT_EQ(m.ColumnCount(), 2);
    EXPECT_EQ(m.Column(0).text, QStringLiteral("First"));
    EXPECT_EQ(m.Column(0).widthTwips, 1500);
    EXPECT_EQ(m.Column(1).text, QStringLiteral("Second"));
    EXPECT_EQ(m.Column(1).widthTwips, 3000);
    EXPECT_EQ(m.imageList(), &images);
    EXPECT_EQ(w->lsvMarked->inventory(), &m);
    EXPECT_EQ(w->lsvMarked->header()->sectionSize(1), 200);
    EXPECT_EQ(w->lsvMarked->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("Second"));

    EXPECT_EQ(w->objectName(), QStringLiteral("frmMarked"));
    EXPECT_EQ(w->lsvMarked->objectName(), QStringLiteral("lsvMarked"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Marked Items"));
    EXPECT_EQ(w->windowIcon().cacheKey(), f.icon.cacheKey());
    EXPECT_EQ(w->parentWidget(), f.owner);
    EXPECT_EQ(w->size(), QSize(460, 322));  // 6900 x 4830 twips
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w->windowType(), Qt::Window);
}

TEST_F(FrmMarkedTest, TheMainTableColumnsAreTheNineOfTheInventory) {
    auto* w = new frmMarked(f.context());
    const auto& expected = inventory::inventoryColumns();
    ASSERT_EQ(w->marked().ColumnCount(), static_cast<int>(expected.size()));
    for (int c = 0; c < w->marked().ColumnCount(); ++c) {
        EXPECT_EQ(w->marked().Column(c).text, expected[static_cast<std::size_t>(c)].text);
        EXPECT_EQ(w->marked().Column(c).widthTwips,
                  expected[static_cast<std::size_t>(c)].widthTwips);
    }
}

TEST_F(FrmMarkedTest, TheFileMenuExistsButIsHidden) {
    auto* w = new frmMarked(f.context());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->mnuFile->title(), QStringLiteral("File(&F)"));
    EXPECT_EQ(w->mnuExportCSV->text(), QStringLiteral("Export CSV(&E)..."));
    EXPECT_FALSE(w->mnuFile->menuAction()->isVisible());
    EXPECT_FALSE(w->menuBar->isVisible());
    // Alt+F opens nothing.
    QTest::keyClick(w, Qt::Key_F, Qt::AltModifier);
    EXPECT_FALSE(w->mnuFile->isVisible());
}

TEST_F(FrmMarkedTest, OnlyAThinRedBorderShowsAroundTheList) {
    prepareTable();
    auto* w = new frmMarked(f.context());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QImage image = w->grab().toImage();
    const QColor red(0xFF, 0x00, 0x00);
    EXPECT_EQ(image.pixelColor(2, 2), red);
    EXPECT_EQ(image.pixelColor(w->width() - 3, w->height() - 3), red);
    const QPoint inside = w->lsvMarked->geometry().center();
    EXPECT_NE(image.pixelColor(inside), red);
    EXPECT_NE(w->lsvMarked->viewport()->palette().color(QPalette::Base), red);
}

TEST_F(FrmMarkedTest, ResizingKeepsTheListHundredTwipsInside) {
    auto* w = new frmMarked(f.context());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->lsvMarked->geometry(), QRect(7, 7, 447, 309));
    w->resize(600, 400);
    EXPECT_EQ(w->lsvMarked->geometry(), QRect(7, 7, 587, 387));
    // Smaller than 200 twips across: no size rather than a negative one.
    w->resize(10, 300);
    EXPECT_EQ(w->lsvMarked->geometry(), QRect(7, 7, 0, 287));

    w->resize(600, 400);
    w->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(w->isMinimized());
    w->resize(800, 600);
    EXPECT_EQ(w->lsvMarked->geometry(), QRect(7, 7, 587, 387));
}

TEST_F(FrmMarkedTest, MarkUpFillsTheListAndShowsItModallyOverTheOwner) {
    prepareTable();
    QPointer<frmMarked> w = frmMarked::Load(f.context());
    bool shown = false;
    onNextModal([&](QWidget* modal) {
        EXPECT_EQ(modal, w.data());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->testAttribute(Qt::WA_ShowModal));
        EXPECT_EQ(w->parentWidget(), f.owner);
        EXPECT_EQ(names(w->marked()), (Names{"SRV1", "C:"}));
        EXPECT_EQ(w->lsvMarked->model()->rowCount(), 2);
        // A snapshot: later changes of the main table do not reach it.
        addDrive(f.table, "E", "01.0", "NTFS");
        f.table.SetText(2, QStringLiteral("Z:"));
        EXPECT_EQ(names(w->marked()), (Names{"SRV1", "C:"}));
        shown = true;
        w->close();
    });
    w->psub_Markup();
    EXPECT_TRUE(shown);
    runDeferredDeletes();
    EXPECT_TRUE(w.isNull());  // closing unloaded it
}

TEST_F(FrmMarkedTest, EveryMarkUpAfterAClosedWindowLoadsAFreshOne) {
    prepareTable();
    for (int round = 0; round < 2; ++round) {
        QPointer<frmMarked> w = frmMarked::Load(f.context());
        EXPECT_EQ(w->marked().ColumnCount(), 9);
        onNextModal([&](QWidget*) {
            EXPECT_EQ(names(w->marked()), (Names{"SRV1", "C:"}));
            w->close();
        });
        w->psub_Markup();
        runDeferredDeletes();
        EXPECT_TRUE(w.isNull()) << round;
    }
}

TEST_F(FrmMarkedTest, EscapeUnloadsTheWindowLikeItsCloseBox) {
    prepareTable();
    QPointer<frmMarked> first = frmMarked::Load(f.context());
    bool stillUp = true;
    onNextModal([&](QWidget* modal) {
        ASSERT_EQ(modal, first.data());
        // Moved and resized by the user, then ESC.
        first->setGeometry(first->x() + 40, first->y() + 30, 700, 500);
        QTest::keyClick(first->lsvMarked, Qt::Key_Escape);
        stillUp = first && first->isVisible();
    });
    first->psub_Markup();
    EXPECT_FALSE(stillUp);
    runDeferredDeletes();
    EXPECT_TRUE(first.isNull());

    // The next mark-up loads a fresh window at the designed size.
    QPointer<frmMarked> second = frmMarked::Load(f.context());
    QSize size;
    onNextModal([&](QWidget*) {
        size = second->size();
        second->close();
    });
    second->psub_Markup();
    EXPECT_EQ(size, QSize(460, 322));
}

TEST_F(FrmMarkedTest, ColumnsTakeTheWidthsTheMainTableShowsNow) {
    prepareTable();
    inventory::ReportView main;
    main.setInventory(&f.table);
    main.resize(900, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The user drags the right edge of the third header 40 pixels to the right.
    QHeaderView* header = main.header();
    const int before = header->sectionSize(2);
    const int edge = header->sectionViewportPosition(2) + header->sectionSize(2) - 1;
    const QPoint from(edge, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(header->viewport(), from + QPoint(20, 0));
    QTest::mouseMove(header->viewport(), from + QPoint(40, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 0));
    ASSERT_EQ(header->sectionSize(2), before + 40);
    header->resizeSection(0, 150);  // and sets another one from the keyboard's point of view

    auto* w = new frmMarked(f.context());
    // As shown, whether dragged or widened to fit the values.
    EXPECT_EQ(w->lsvMarked->header()->sectionSize(0), 150);
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(w->lsvMarked->header()->sectionSize(c), header->sectionSize(c)) << c;
    // Columns nobody touched keep their designed twips, or the wider ones the
    // main table took to fit their text in this font.
    EXPECT_EQ(w->marked().Column(1).widthTwips, f.table.Column(1).widthTwips);
    EXPECT_GE(w->marked().Column(1).widthTwips, inventory::inventoryColumns()[1].widthTwips);
}

TEST_F(FrmMarkedTest, AWindowStillLoadedIsRebuiltFromScratch) {
    prepareTable();
    QPointer<frmMarked> w = frmMarked::Load(f.context());
    for (int round = 0; round < 2; ++round) {
        onNextModal([&](QWidget*) {
            EXPECT_EQ(names(w->marked()), (Names{"SRV1", "C:"})) << round;
            w->hide();  // ends the modal show but keeps the window
        });
        w->psub_Markup();
        runDeferredDeletes();
        ASSERT_FALSE(w.isNull());
        EXPECT_EQ(frmMarked::Load(f.context()), w.data());
    }
}

TEST_F(FrmMarkedTest, ReadsTheConditionsOfTheLoadedDialog) {
    prepareTable();
    auto* conditions = new dlgMarkup(f.context());
    conditions->optLower[1]->click();
    conditions->txtMB->setText(QStringLiteral("500"));
    QPointer<frmMarked> w = frmMarked::Load(f.context());
    onNextModal([&](QWidget*) {
        EXPECT_EQ(names(w->marked()), (Names{"SRV1", "C:", "D:"}));
        w->close();
    });
    w->psub_Markup();
}

TEST_F(FrmMarkedTest, MarkedRowsShowTheirIconsAndFlagInTheList) {
    prepareTable();
    QPointer<frmMarked> w = frmMarked::Load(f.context());
    onNextModal([&](QWidget*) {
        const QAbstractItemModel* m = w->lsvMarked->model();
        ASSERT_EQ(m->rowCount(), 2);
        const QIcon server = m->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
        const QIcon drive = m->index(1, 0).data(Qt::DecorationRole).value<QIcon>();
        EXPECT_EQ(server.cacheKey(), f.images.icon(inventory::kKeyServer).cacheKey());
        EXPECT_EQ(drive.cacheKey(), f.images.icon(inventory::kKeyDrive).cacheKey());
        // No "IP" icon on the address of a marked server.
        EXPECT_FALSE(m->index(0, 1).data(Qt::DecorationRole).isValid());
        EXPECT_FALSE(m->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
        EXPECT_TRUE(m->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
        EXPECT_EQ(m->index(0, 1).data().toString(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(m->index(1, 2).data().toString(), QStringLiteral("07.5"));
        w->close();
    });
    w->psub_Markup();
}

TEST_F(FrmMarkedTest, AnEmptyMainTableGivesAnEmptyWindow) {
    QPointer<frmMarked> w = frmMarked::Load(f.context());
    bool shown = false;
    onNextModal([&](QWidget*) {
        EXPECT_EQ(w->marked().Count(), 0);
        shown = true;
        w->close();
    });
    w->psub_Markup();
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace tarnwick::markup
