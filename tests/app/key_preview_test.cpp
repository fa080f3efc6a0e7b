#include "app/key_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace tarnwick::app {
namespace {

struct Press {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool operator==(const Press& o) const { return key == o.key && modifiers == o.modifiers; }
};

class Preview : public testing::Test {
  protected:
    Preview() {
        window_.resize(300, 200);
        list_ = new QListWidget(&window_);
        list_->addItem("C");
        button_ = new QPushButton("Scan All", &window_);
        button_->move(0, 120);
        preview_ = std::make_unique<KeyPreview>(&window_, [this](int key, Qt::KeyboardModifiers m) {
            presses_.push_back({key, m});
        });
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }
    QWidget window_;
    QListWidget* list_;
    QPushButton* button_;
    std::unique_ptr<KeyPreview> preview_;
    std::vector<Press> presses_;
};

TEST_F(Preview, SeesEachKeyOnceWhicheverControlHasIt) {
    QTest::keyClick(list_, Qt::Key_Escape);  // ignored by the list, so offered to the window too
    QTest::keyClick(button_, Qt::Key_Escape);
    QTest::keyClick(&window_, Qt::Key_Escape);
    QTest::keyClick(list_, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(presses_, (std::vector<Press>{{Qt::Key_Escape, Qt::NoModifier},
                                            {Qt::Key_Escape, Qt::NoModifier},
                                            {Qt::Key_Escape, Qt::NoModifier},
                                            // The shift key is a key press of its own.
                                            {Qt::Key_Shift, Qt::ShiftModifier},
                                            {Qt::Key_A, Qt::ShiftModifier}}));
}

TEST_F(Preview, SeesKeysWhileTheControlsAreDisabled) {
    list_->setEnabled(false);
    button_->setEnabled(false);
    QTest::keyClick(list_, Qt::Key_Escape);
    QTest::keyClick(button_, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(presses_, (std::vector<Press>{{Qt::Key_Escape, Qt::NoModifier},
                                            {Qt::Key_Control, Qt::ControlModifier},
                                            {Qt::Key_Escape, Qt::ControlModifier}}));
}

TEST_F(Preview, SeesTheKeyBeforeTheControlDoes) {
    list_->setCurrentRow(0);
    list_->setFocus();
    int listRowWhenSeen = -2;
    preview_ = std::make_unique<KeyPreview>(
        &window_, [&](int, Qt::KeyboardModifiers) { listRowWhenSeen = list_->currentRow(); });
    list_->addItem("D");
    QTest::keyClick(list_, Qt::Key_Down);
    EXPECT_EQ(listRowWhenSeen, 0);
    EXPECT_EQ(list_->currentRow(), 1);
}

TEST_F(Preview, IgnoresKeysOfOtherWindows) {
    QDialog box(&window_);
    QPushButton inBox("OK", &box);
    box.show();
    QTest::keyClick(&inBox, Qt::Key_Escape);
    QWidget stranger;
    stranger.show();
    QTest::keyClick(&stranger, Qt::Key_Escape);
    EXPECT_TRUE(presses_.empty());
}

TEST_F(Preview, StopsWhenDestroyed) {
    preview_.reset();
    QTest::keyClick(list_, Qt::Key_Escape);
    EXPECT_TRUE(presses_.empty());
}

}  // namespace
}  // namespace tarnwick::app
