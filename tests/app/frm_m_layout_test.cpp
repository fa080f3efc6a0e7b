// The main window's controls, colours, focus order and resize rule.

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "tests/app/window_fixture.h"

namespace tarnwick::app {
namespace {

using testing_support::WindowTest;

QRect twips(int left, int top, int width, int height) {
    return QRect(qRound(left / 15.0), qRound(top / 15.0), qRound(width / 15.0),
                 qRound(height / 15.0));
}

class Layout : public WindowTest {
  protected:
    frmM& shown() {
        writeList("Srv1,10.0.0.1\n");
        frmM& w = open();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }
};

TEST_F(Layout, EveryControlHasItsNameTextPlaceAndSize) {
    frmM& w = shown();
    struct Control {
        QWidget* widget;
        const char* name;
        const char* text;
        QRect place;
        bool visible;
    };
    const Control controls[] = {
        {w.btnRefresAll, "btnRefresAll", "Scan All", twips(240, 120, 1575, 495), true},
        {w.btnEditLst, "btnEditLst", "Edit Server List (Restart Required)",
         twips(240, 840, 1575, 615), true},
        {w.lstDrive1, "lstDrive1", nullptr, twips(240, 2040, 735, 2550), true},
        {w.lstDrive2, "lstDrive2", nullptr, twips(1080, 2040, 735, 2550), true},
        {w.btnMarkUp, "btnMarkUp", "Mark up lowspace", twips(240, 5880, 1575, 375), false},
        {w.btnExit, "btnExit", "Bye.", twips(240, 6360, 1575, 375), true},
        {w.picBusy, "picBusy", nullptr, twips(3360, 2640, 4455, 1455), false},
        {w.btnRefreshSelected, "btnRefreshSelected", "Refresh Selected Server", QRect(), false},
        {w.btnImport, "btnImport", "Import Server List", QRect(), false},
        {w.btnAdd, "btnAdd", "Add Server", QRect(), false},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.widget, nullptr);
        EXPECT_EQ(c.widget->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(w.findChild<QWidget*>(c.name), c.widget);
        EXPECT_EQ(c.widget->parentWidget(), w.centralWidget());
        if (c.text) EXPECT_EQ(qobject_cast<QAbstractButton*>(c.widget)->text(), c.text);
        if (!c.place.isNull()) EXPECT_EQ(c.widget->geometry(), c.place);
        EXPECT_EQ(c.widget->isVisible(), c.visible);
    }
    EXPECT_EQ(w.lsvM->objectName(), "lsvM");
    EXPECT_EQ(w.lsvM->pos(), QPoint(136, 8));
    EXPECT_EQ(w.lblBusy->text(), "Press ESC to Cancel");
    EXPECT_EQ(w.lblBusy->parentWidget(), w.picBusy);
    EXPECT_EQ(w.lblBusy->pos(), QPoint(88, 40));
    EXPECT_EQ(w.windowTitle(), "Tarnwick");
}

TEST_F(Layout, TheMenuBarHoldsTheAboutEntry) {
    frmM& w = shown();
    ASSERT_NE(w.mnuAbout, nullptr);
    EXPECT_EQ(w.mnuAbout->objectName(), "mnuAbout");
    EXPECT_EQ(w.mnuAbout->text(), "About(&A)...");
    EXPECT_TRUE(w.menuBar()->actions().contains(w.mnuAbout));
    EXPECT_TRUE(w.menuBar()->isVisible());
}

TEST_F(Layout, WindowButtonsAndBusyPanelHaveTheirColours) {
    frmM& w = shown();
    w.picBusy->show();
    QApplication::processEvents();
    const QImage shot = w.centralWidget()->grab().toImage();
    const auto at = [&](QPoint p) { return QColor(shot.pixel(p)).name(); };
    EXPECT_EQ(at(QPoint(4, 100)), "#c0e0ff");    // between the controls
    EXPECT_EQ(at(QPoint(130, 300)), "#c0e0ff");  // left of the table
    EXPECT_EQ(at(w.btnExit->geometry().topLeft() + QPoint(6, 4)), "#a0c0ff");
    EXPECT_EQ(at(w.btnRefresAll->geometry().topLeft() + QPoint(6, 4)), "#a0c0ff");
    EXPECT_EQ(at(w.picBusy->geometry().topLeft() + QPoint(10, 10)), "#c0d5ff");
    // The raised border: light above, dark below.
    const QRect b = w.btnExit->geometry();
    EXPECT_GT(QColor(shot.pixel(b.left() + 20, b.top())).lightness(),
              QColor(shot.pixel(b.left() + 20, b.bottom())).lightness() + 100);
    // The lists and the table keep the default colours.
    const QImage list = w.lstDrive2->viewport()->grab().toImage();
    EXPECT_EQ(QColor(list.pixel(list.width() - 3, list.height() - 3)),
              w.lstDrive2->palette().color(QPalette::Base));
}

TEST_F(Layout, FocusStartsOnScanAllAndTabVisitsTheControlsInOrder) {
    frmM& w = shown();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(QApplication::focusWidget(), w.btnRefresAll);

    const auto walk = [&](int steps) {
        std::vector<QWidget*> seen;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        return seen;
    };
    // "Mark up lowspace" is hidden until a scan has completed.
    EXPECT_EQ(walk(6), (std::vector<QWidget*>{w.lstDrive1, w.lstDrive2, w.btnExit, w.lsvM,
                                              w.btnEditLst, w.btnRefresAll}));
    w.btnMarkUp->show();
    EXPECT_EQ(walk(7), (std::vector<QWidget*>{w.lstDrive1, w.lstDrive2, w.btnMarkUp, w.btnExit,
                                              w.lsvM, w.btnEditLst, w.btnRefresAll}));
}

TEST_F(Layout, TheLetterListsTickIndependentlyOfTheHighlight) {
    frmM& w = shown();
    QListWidget* list = w.lstDrive2;
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    list->setCurrentRow(3);
    EXPECT_EQ(list->item(3)->checkState(), Qt::Unchecked);
    list->item(5)->setCheckState(Qt::Checked);
    list->item(6)->setCheckState(Qt::Checked);
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_FALSE(list->isSortingEnabled());
}

TEST_F(Layout, FirstOpensAtTheDesignedClientSizeWithTheTableFitted) {
    frmM& w = shown();
    // 11370 x 6855 twips below the menu bar, the table 2140 x 200 twips less.
    EXPECT_EQ(w.centralWidget()->size(), QSize(758, 457));
    EXPECT_EQ(w.lsvM->geometry(), QRect(136, 8, 615, 444));
    EXPECT_EQ(w.size(), QSize(758, 457 + w.menuBar()->height()));
}

TEST_F(Layout, TheTableFillsTheWindowBesideTheCommands) {
    frmM& w = shown();
    w.resize(1000, 700);
    QApplication::processEvents();
    const QSize client = w.centralWidget()->size();
    EXPECT_EQ(w.lsvM->geometry(), QRect(136, 8, qRound(client.width() - 2140 / 15.0),
                                        qRound(client.height() - 200 / 15.0)));
    EXPECT_EQ(w.btnExit->geometry(), twips(240, 6360, 1575, 375));
}

TEST_F(Layout, ShrinkingBelowTheSmallestSizeSnapsBack) {
    frmM& w = shown();
    const QSize frame = w.frameGeometry().size() - w.size();
    const int menu = w.menuBar()->height();
    ASSERT_GT(menu, 0);
    // The smallest outer size, 11490 x 7260 twips, less the classic frame
    // (120 x 405 twips): a client area of 758 x 457 below the menu bar,
    // inside whatever frame the desktop draws.
    const struct {
        QSize asked;
        QSize client;
    } cases[] = {
        {QSize(300, 200), QSize(758, 457)},
        {QSize(900, 200), QSize(900, 457)},
        {QSize(500, 600), QSize(758, 600 - menu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked.width() << "x" << c.asked.height());
        w.resize(c.asked);
        QApplication::processEvents();
        EXPECT_EQ(w.centralWidget()->size(), c.client);
        EXPECT_EQ(w.frameGeometry().size(), c.client + QSize(0, menu) + frame);
        const QSize client = w.centralWidget()->size();
        EXPECT_EQ(w.lsvM->size(), QSize(qRound(client.width() - 2140 / 15.0),
                                        qRound(client.height() - 200 / 15.0)));
    }
}

TEST_F(Layout, AtTheSmallestSizeEveryDesignedControlIsWhole) {
    frmM& w = shown();
    w.btnMarkUp->show();
    w.resize(100, 100);
    QApplication::processEvents();
    const QRect client = w.centralWidget()->rect();
    ASSERT_EQ(client.size(), QSize(758, 457));
    for (QWidget* c :
         std::initializer_list<QWidget*>{w.btnRefresAll, w.btnEditLst, w.lstDrive1, w.lstDrive2,
                                         w.btnMarkUp, w.btnExit, w.lsvM, w.picBusy}) {
        SCOPED_TRACE(c->objectName().toStdString());
        EXPECT_TRUE(client.contains(c->geometry())) << c->geometry().bottom();
    }
    // Nothing of the client area hides under the menu bar or the frame.
    const QRect shown(w.centralWidget()->mapTo(&w, QPoint(0, 0)), client.size());
    EXPECT_TRUE(w.rect().contains(shown));
    EXPECT_GE(shown.top(), w.menuBar()->geometry().bottom() + 1);
}

TEST_F(Layout, MinimisingLeavesTheLayoutAlone) {
    frmM& w = shown();
    w.resize(1000, 700);
    QApplication::processEvents();
    const QRect table = w.lsvM->geometry();
    w.showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(w.isMinimized());
    w.resize(200, 150);
    QApplication::processEvents();
    EXPECT_EQ(w.lsvM->geometry(), table);
    EXPECT_EQ(w.size(), QSize(200, 150));  // not snapped back while minimised
}

}  // namespace
}  // namespace tarnwick::app
