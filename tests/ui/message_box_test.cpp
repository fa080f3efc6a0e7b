// The real message boxes on the offscreen platform: text shown as written,
// and which keys answer them.
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

namespace pf = tarnwick::ui;

namespace {

// Runs step on the box once it is up, from inside its modal loop; a box the
// step leaves open is closed by its OK, Yes or No (the test then fails).
void whileUp(std::function<void(QMessageBox*)> step) {
    QTimer::singleShot(0, [step = std::move(step)] {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        step(box);
        QApplication::processEvents();
        if (box && box->isVisible()) {
            ADD_FAILURE() << "box left open";
            for (auto b : {QMessageBox::Ok, QMessageBox::No})
                if (box && box->button(b)) box->button(b)->click();
        }
    });
}

class RealBoxes : public testing::Test {
  protected:
    void SetUp() override { pf::setMessageHandler({}); }
};

TEST_F(RealBoxes, TextThatLooksLikeMarkupIsShownAsWritten) {
    const QString text = QStringLiteral(
        "/opt/<b>ops</b> & x/Pelmox.txt\n\nこのファイルが見つからないため、"
        "サンプルのサーバーリストを読み込みます。");
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    int height = 0;
    int lineSpacing = 0;
    whileUp([&](QMessageBox* box) {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        shown = label->text();
        format = label->textFormat();
        height = label->height();
        lineSpacing = label->fontMetrics().lineSpacing();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(pf::MsgBox(nullptr, text, pf::MsgButtons::Ok, pf::MsgIcon::Information),
              pf::MsgAnswer::Ok);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(format, Qt::PlainText);
    // The path, the empty line, the sentence: three lines at least.
    EXPECT_GE(height, 3 * lineSpacing - 2);
}

TEST_F(RealBoxes, EscapeDismissesAnOkBoxAndSaysSo) {
    whileUp([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(pf::MsgBox(nullptr, QStringLiteral("75 Path/File access error"), pf::MsgButtons::Ok,
                         pf::MsgIcon::Critical, QStringLiteral("btnRefreshSelected")),
              pf::MsgAnswer::Escape);

    whileUp([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(pf::MsgBox(nullptr, QStringLiteral("completed."), pf::MsgButtons::Ok,
                         pf::MsgIcon::Information),
              pf::MsgAnswer::Ok);

    whileUp([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(pf::MsgBox(nullptr, QStringLiteral("completed."), pf::MsgButtons::Ok,
                         pf::MsgIcon::Information),
              pf::MsgAnswer::Ok);
}

// Separate lines of ink in a grab of a label: text rows with blank rows
// between them.
int inkLines(QLabel* label) {
    const QImage shot = label->grab().toImage();
    const QColor paper = shot.pixelColor(0, 0);
    int lines = 0;
    bool previous = false;
    for (int y = 0; y < shot.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < shot.width() && !ink; ++x) {
            const QColor c = shot.pixelColor(x, y);
            ink = qAbs(c.lightness() - paper.lightness()) > 60;
        }
        if (ink && !previous) ++lines;
        previous = ink;
    }
    return lines;
}

struct WidthCase {
    const char* name;
    const char* title;  // empty: the program's
    const char* text;
};

class BoxWidth : public RealBoxes, public testing::WithParamInterface<WidthCase> {};

TEST_P(BoxWidth, TheBoxFitsItsTitleAndEverySentenceStaysOnItsLine) {
    const WidthCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QString title = *c.title ? QString::fromUtf8(c.title) : pf::kProgramTitle;
    int width = 0;
    int lines = 0;
    whileUp([&](QMessageBox* box) {
        width = box->width();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        lines = inkLines(label);
        box->button(QMessageBox::Ok)->click();
    });
    pf::MsgBox(nullptr, text, pf::MsgButtons::Ok, pf::MsgIcon::Information,
               QString::fromUtf8(c.title));
    // A window manager's title bar also holds an icon and three buttons.
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 120) << width;
    int sentences = 0;
    for (const QString& line : text.split(u'\n'))
        if (!line.isEmpty()) ++sentences;
    EXPECT_EQ(lines, sentences);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxWidth,
    testing::Values(
        WidthCase{"completed", "", "completed."},
        WidthCase{"scanError", "btnRefreshSelected",
                  "75 Path/File access error (no reply in time)"},
        WidthCase{"missingList", "",
                  "/usr/lib/tarnwick/Pelmox.txt\n/home/operator/.config/tarnwick/Pelmox.txt\n\n"
                  "このファイルが見つからないため、サンプルのサーバーリストを読み込みます。"},
        WidthCase{"oneScan", "",
                  "このバージョンでは、1回のプログラム起動につき1回のスキャンしか行なえません。"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuestionCase {
    const char* name;
    QMessageBox::StandardButton answer;
    pf::MsgAnswer expected;
};

class QuestionTest : public RealBoxes, public testing::WithParamInterface<QuestionCase> {};

TEST_P(QuestionTest, OnlyYesOrNoAnswerTheQuestion) {
    bool openAfterEscape = false;
    bool openAfterClose = false;
    QString title;
    whileUp([&](QMessageBox* box) {
        title = box->windowTitle();
        QTest::keyClick(box, Qt::Key_Escape);
        QTest::keyClick(box->button(QMessageBox::Yes), Qt::Key_Escape);
        QTest::keyClick(box, Qt::Key_Escape, Qt::ShiftModifier);
        QApplication::processEvents();
        openAfterEscape = box->isVisible();
        box->close();
        QApplication::processEvents();
        openAfterClose = box->isVisible();
        box->button(GetParam().answer)->click();
    });
    EXPECT_EQ(pf::MsgBox(nullptr, QStringLiteral("処理をここで中断します。"), pf::MsgButtons::YesNo,
                         pf::MsgIcon::Question),
              GetParam().expected);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(title, pf::kProgramTitle);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionTest,
                         testing::Values(QuestionCase{"Yes", QMessageBox::Yes, pf::MsgAnswer::Yes},
                                         QuestionCase{"No", QMessageBox::No, pf::MsgAnswer::No}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
