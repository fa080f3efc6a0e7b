#pragma once
// A stand-in main window for the mark-up windows: an owner widget with an
// icon, a main table with the nine columns, and the image list. Plus helpers
// that drive modal windows from inside their event loops.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <functional>

#include "inventory/image_list.h"
#include "inventory/inventory_model.h"
#include "markup/markup_context.h"
#include "tests/markup/table_fixture.h"

namespace tarnwick::markup::testing {

struct WindowFixture {
    WindowFixture() : owner(new QWidget) {
        QPixmap picture(16, 16);
        picture.fill(Qt::blue);
        icon = QIcon(picture);
        owner->setWindowIcon(icon);
        owner->setWindowTitle(QStringLiteral("owner"));
        addColumns(table);
        table.SetImageList(&images);
    }
    ~WindowFixture() { delete owner; }  // and with it every mark-up window
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    [[nodiscard]] MarkupContext context() const { return {owner, &table, &images}; }

    QWidget* owner;
    QIcon icon;
    inventory::InventoryModel table;
    inventory::ImageList images;
};

// Runs step on the modal window shown next, from inside its event loop. A
// step that stopped early (a failed assertion) leaves no window open: it is
// hidden, which ends its modal loop.
inline void onNextModal(std::function<void(QWidget*)> step) {
    QTimer::singleShot(0, [step = std::move(step)] {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        step(modal);
        if (modal && modal->isVisible() && modal == QApplication::activeModalWidget())
            modal->hide();
    });
}

// Ends a modal window that a broken test forgot, instead of hanging.
class ModalWatchdog {
  public:
    ModalWatchdog() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            while (QWidget* w = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "modal window left open: " << w->objectName().toStdString();
                w->hide();
            }
        });
        timer_.start(10000);
    }

  private:
    QTimer timer_;
};

// Deletes the windows whose unloading was asked for.
inline void runDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Clicks an arrow of a scroll bar where the style draws it.
inline void clickArrow(QScrollBar* bar, QStyle::SubControl arrow) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, arrow, bar);
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, r.center());
}
inline void clickUp(QScrollBar* bar) { clickArrow(bar, QStyle::SC_ScrollBarSubLine); }
inline void clickDown(QScrollBar* bar) { clickArrow(bar, QStyle::SC_ScrollBarAddLine); }

}  // namespace tarnwick::markup::testing
