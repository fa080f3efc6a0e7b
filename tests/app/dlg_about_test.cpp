#include "app/dlg_about.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "inventory/image_list.h"

namespace tarnwick::app {
namespace {

QRect twips(int left, int top, int width, int height) {
    return QRect(qRound(left / 15.0), qRound(top / 15.0), qRound(width / 15.0),
                 qRound(height / 15.0));
}

struct Owner {
    QWidget window;
    Owner() { window.setWindowIcon(inventory::programIcon()); }
};

TEST(About, TellsTheTitleAndVersion) {
    Owner owner;
    dlgAbout about(&owner.window);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Pelmoxのﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(about.lblTitle->text(), QStringLiteral("Pelmox"));
    EXPECT_EQ(about.lblVersion->text(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ 1.0.0"));
    EXPECT_EQ(about.lblDisclaimer->text(),
              QStringLiteral("免責事項・再配布については、ReadMe.txtを参照してください。"));
    EXPECT_FALSE(about.lblDescription->text().isEmpty());
    EXPECT_FALSE(about.Label1->text().isEmpty());
    EXPECT_EQ(about.cmdOK->text(), QStringLiteral("OK"));
    EXPECT_TRUE(about.cmdOK->isDefault());
    EXPECT_EQ(about.windowIcon().cacheKey(), owner.window.windowIcon().cacheKey());
}

TEST(About, ControlsHaveTheirPlacesAndTheBoxItsFixedSize) {
    Owner owner;
    dlgAbout about(&owner.window);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.size(), QSize(382, 188));
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(about.picIcon->geometry(), QRect(16, 16, 32, 32));
    EXPECT_EQ(about.picIcon->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(about.lblTitle->geometry(), twips(1050, 240, 3885, 480));
    EXPECT_EQ(about.lblVersion->geometry(), twips(1050, 780, 3885, 225));
    EXPECT_EQ(about.lblDescription->geometry(), twips(1050, 1125, 3885, 210));
    // The notice keeps its place and width and grows only to show both lines.
    const QRect notice = twips(255, 1785, 3870, 345);
    EXPECT_EQ(about.lblDisclaimer->pos(), notice.topLeft());
    EXPECT_EQ(about.lblDisclaimer->width(), notice.width());
    EXPECT_GE(about.lblDisclaimer->height(), notice.height());
    EXPECT_GE(about.lblDisclaimer->height(),
              about.lblDisclaimer->heightForWidth(about.lblDisclaimer->width()));
    EXPECT_LE(about.lblDisclaimer->geometry().bottom(), about.Label1->geometry().top());
    EXPECT_EQ(about.Label1->geometry(), twips(240, 2280, 3870, 345));
    EXPECT_EQ(about.cmdOK->geometry(), twips(4245, 2040, 1380, 345));
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget() : about.focusWidget(),
              about.cmdOK);
}

TEST(About, DrawsAnEtchedRuleAcrossTheBox) {
    Owner owner;
    dlgAbout about(&owner.window);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const QImage shot = about.grab().toImage();
    for (int x : {8, 190, 376}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(QColor(shot.pixel(x, 107)).name(), "#808080");
        EXPECT_EQ(QColor(shot.pixel(x, 108)).name(), "#ffffff");
        EXPECT_EQ(QColor(shot.pixel(x, 109)).name(), "#ffffff");
        EXPECT_NE(QColor(shot.pixel(x, 106)).name(), "#808080");
        EXPECT_NE(QColor(shot.pixel(x, 110)).name(), "#ffffff");
    }
}

// Enter, Esc, the button and the close box each close and unload the box.
TEST(About, EveryWayOutClosesTheBox) {
    const std::vector<std::pair<const char*, std::function<void(dlgAbout&)>>> ways = {
        {"click OK", [](dlgAbout& d) { d.cmdOK->click(); }},
        {"Enter", [](dlgAbout& d) { QTest::keyClick(&d, Qt::Key_Return); }},
        {"Esc", [](dlgAbout& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](dlgAbout& d) { d.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        const auto& leave = way.second;
        Owner owner;
        owner.window.show();
        auto* about = new dlgAbout(&owner.window);
        about->setAttribute(Qt::WA_DeleteOnClose);
        bool ran = false;
        // Both timers go with the box: one left pending must not fire into a
        // later test.
        QTimer::singleShot(0, about, [&ran, &leave, about] {
            ran = true;
            leave(*about);
        });
        QTimer::singleShot(5000, about, [about] { about->done(QDialog::Rejected); });
        const int result = about->exec();
        EXPECT_TRUE(ran);
        EXPECT_EQ(result, QDialog::Accepted);
    }
}

}  // namespace
}  // namespace tarnwick::app
