#include "app/dlg_about.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "inventory/image_list.h"
#include "ui/twips.h"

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

// Rows of a widget's grab that hold text ink (dark pixels), in the parent's
// coordinates; the grab is at scale 1 here.
std::vector<int> inkRows(QWidget* w) {
    const QImage shot = w->grab().toImage();
    std::vector<int> rows;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 128) {
                rows.push_back(w->y() + y);
                break;
            }
    return rows;
}

// How many rows of ink a text has, drawn on one line with room to spare.
std::size_t inkHeight(const QString& text, const QFont& font) {
    const QFontMetrics fm(font);
    QImage image(fm.horizontalAdvance(text) + 8, 3 * fm.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(4, fm.height() + fm.ascent()), text);
    painter.end();
    std::size_t rows = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                ++rows;
                break;
            }
    return rows;
}

// Separate runs of ink rows: the lines a label shows.
int inkLines(const std::vector<int>& rows) {
    int lines = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i] != rows[i - 1] + 1) ++lines;
    return lines;
}

// A desktop font whose lines are taller than the labels' designed heights
// (Noto Sans CJK JP is the font of a Japanese desktop; the others are the
// fonts every machine here has, at sizes with lines as tall).
class AboutInTallerFont : public ::testing::TestWithParam<std::pair<const char*, int>> {
  protected:
    void SetUp() override {
        saved_ = QApplication::font();
        QApplication::setFont(QFont(QString::fromLatin1(GetParam().first), GetParam().second));
    }
    void TearDown() override { QApplication::setFont(saved_); }
    QFont saved_;
};

TEST_P(AboutInTallerFont, EveryLabelKeepsItsPlaceAndShowsItsLinesWholeAndApart) {
    if (QFontInfo(QApplication::font()).family() != QString::fromLatin1(GetParam().first))
        GTEST_SKIP() << GetParam().first << " is not installed here";
    Owner owner;
    dlgAbout about(&owner.window);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const struct {
        QLabel* label;
        QRect designed;
        int lines;  // at least
    } labels[] = {
        {about.lblTitle, twips(1050, 240, 3885, 480), 1},
        {about.lblVersion, twips(1050, 780, 3885, 225), 1},
        {about.lblDescription, twips(1050, 1125, 3885, 210), 1},
        {about.lblDisclaimer, twips(255, 1785, 3870, 345), 2},
        {about.Label1, twips(240, 2280, 3870, 345), 1},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.label->objectName().toStdString());
        EXPECT_EQ(l.label->pos(), l.designed.topLeft());
        EXPECT_EQ(l.label->width(), l.designed.width());
        EXPECT_GE(l.label->height(), l.designed.height());
        // At least one line's height (a long line in a wide font may wrap).
        EXPECT_GE(l.label->height(), l.label->fontMetrics().height());
        const std::vector<int> rows = inkRows(l.label);
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(inkLines(rows), l.lines);
        // A line shown whole has all the ink it has when drawn with room to spare.
        if (inkLines(rows) == 1)
            EXPECT_EQ(rows.size(), inkHeight(l.label->text(), l.label->font()));
    }
    // Each label stays above the next control, and its ink apart from the next line's.
    EXPECT_LE(about.lblTitle->geometry().bottom(), about.lblVersion->y());
    EXPECT_LE(about.lblVersion->geometry().bottom(), about.lblDescription->y());
    EXPECT_LE(about.lblDescription->geometry().bottom(), ui::Px(1605));
    EXPECT_LE(about.lblDisclaimer->geometry().bottom(), about.Label1->y());
    EXPECT_GE(inkRows(about.Label1).front() - inkRows(about.lblDisclaimer).back(), 3);
    EXPECT_EQ(about.size(), QSize(382, 188));
}

INSTANTIATE_TEST_SUITE_P(Fonts, AboutInTallerFont,
                         ::testing::Values(std::pair{"Noto Sans CJK JP", 9},
                                           std::pair{"DejaVu Sans", 11},
                                           std::pair{"IPAGothic", 13}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.first) + "_" +
                                                std::to_string(info.param.second);
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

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
