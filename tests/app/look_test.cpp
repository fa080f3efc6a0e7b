// The fixed colours, the buttons' captions and the letter lists as they are
// drawn: under a dark colour scheme, with the Fusion and Windows styles, at
// the scale the test runs with (CTest runs it at 1, 1.5 and 2).

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>

#include "markup/dlg_markup.h"
#include "ui/classic_look.h"
#include "window_fixture.h"

namespace tarnwick::app {
namespace {

using testing_support::WindowTest;

// A dark scheme as desktop themes give it: light text on dark faces.
QPalette darkPalette() {
    QPalette p;
    const QColor face(53, 53, 53), light(255, 255, 255), base(42, 42, 42);
    for (auto [role, colour] : {std::pair{QPalette::Window, face},
                                {QPalette::WindowText, light},
                                {QPalette::Base, base},
                                {QPalette::AlternateBase, face},
                                {QPalette::Text, light},
                                {QPalette::Button, face},
                                {QPalette::ButtonText, light},
                                {QPalette::BrightText, light},
                                {QPalette::Light, QColor(80, 80, 80)},
                                {QPalette::Midlight, QColor(70, 70, 70)},
                                {QPalette::Mid, QColor(45, 45, 45)},
                                {QPalette::Dark, QColor(30, 30, 30)},
                                {QPalette::Shadow, QColor(0, 0, 0)},
                                {QPalette::Highlight, QColor(42, 130, 218)},
                                {QPalette::HighlightedText, QColor(0, 0, 0)}})
        p.setColor(role, colour);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    return p;
}

// A grab in logical pixels' terms: pixel(x, y) reads the device pixel under
// logical point (x, y).
struct Shot {
    explicit Shot(QWidget* w) : image(w->grab().toImage()), ratio(image.devicePixelRatio()) {}
    [[nodiscard]] QColor at(int x, int y) const {
        return image.pixelColor(qFloor(x * ratio), qFloor(y * ratio));
    }
    [[nodiscard]] int width() const { return image.width(); }
    [[nodiscard]] int height() const { return image.height(); }
    QImage image;
    qreal ratio;
};

bool nearlyBlack(const QColor& c) { return c.red() < 70 && c.green() < 70 && c.blue() < 70; }
bool nearlyWhite(const QColor& c) { return c.red() > 235 && c.green() > 235 && c.blue() > 235; }
bool classicGrey(const QColor& c) {
    return qAbs(c.red() - 0x80) < 12 && qAbs(c.green() - 0x80) < 12 && qAbs(c.blue() - 0x80) < 12;
}

// Device pixels of the image inside the logical rectangle that match.
template <typename Pred>
int count(const Shot& s, const QRect& logical, Pred pred) {
    const QRect device(qFloor(logical.left() * s.ratio), qFloor(logical.top() * s.ratio),
                       qFloor(logical.width() * s.ratio), qFloor(logical.height() * s.ratio));
    int n = 0;
    for (int y = device.top(); y <= device.bottom(); ++y)
        for (int x = device.left(); x <= device.right(); ++x)
            if (pred(s.image.pixelColor(x, y))) ++n;
    return n;
}

// The caption's ink in a button grab (device pixels): its bounding box and
// how many separate lines it makes.
struct Ink {
    QRect box;
    int lines = 0;
};
Ink inkOf(const Shot& s, const QRect& inner) {
    const QRect device(qCeil(inner.left() * s.ratio), qCeil(inner.top() * s.ratio),
                       qFloor(inner.width() * s.ratio), qFloor(inner.height() * s.ratio));
    Ink ink;
    bool previous = false;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        bool any = false;
        for (int x = device.left(); x <= device.right(); ++x)
            if (nearlyBlack(s.image.pixelColor(x, y))) {
                any = true;
                ink.box |= QRect(x, y, 1, 1);
            }
        if (any && !previous) ++ink.lines;
        previous = any;
    }
    return ink;
}

class Look : public WindowTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        savedPalette_ = QApplication::palette();
        savedStyle_ = QApplication::style()->name();
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(GetParam())));
        QApplication::setPalette(darkPalette());
    }
    void TearDown() override {
        WindowTest::TearDown();
        QApplication::setStyle(QStyleFactory::create(savedStyle_));
        QApplication::setPalette(savedPalette_);
    }
    frmM& shown() {
        writeList("alpha,127.0.0.2\n");
        frmM& w = open();
        w.btnMarkUp->show();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }
    markup::dlgMarkup* conditions(frmM& w) {
        auto* d = new markup::dlgMarkup({&w, &w.inventory(), &w.imageList()});
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        return d;
    }
    // Face flat in its colour (away from the caption and the focus
    // rectangle), light above and dark below, black caption ink.
    static void expectGraphicalButton(QPushButton* b, const QColor& face) {
        SCOPED_TRACE(b->objectName().toStdString());
        const Shot s(b);
        const int w = b->width(), h = b->height();
        for (int y = 2; y < h - 2; ++y) EXPECT_EQ(s.at(2, y), face) << "left edge, y " << y;
        for (int x = 2; x < w - 2; ++x) EXPECT_EQ(s.at(x, h - 3), face) << "bottom, x " << x;
        EXPECT_TRUE(nearlyWhite(s.at(w / 2, 0)));
        EXPECT_TRUE(nearlyBlack(s.at(w / 2, h - 1)));
        EXPECT_TRUE(nearlyBlack(s.at(w - 1, h / 2)));
        const QRect inner(3, 3, w - 6, h - 6);
        EXPECT_GT(count(s, inner, nearlyBlack), 10);
        EXPECT_EQ(count(s, inner, nearlyWhite), 0);
    }

    QPalette savedPalette_;
    QString savedStyle_;
};

TEST_P(Look, MainWindowButtonsAreFlatBlueWithBlackCaptionsUnderADarkScheme) {
    frmM& w = shown();
    for (QPushButton* b : {w.btnRefresAll, w.btnEditLst, w.btnMarkUp, w.btnExit})
        expectGraphicalButton(b, QColor(0xA0, 0xC0, 0xFF));
}

TEST_P(Look, DisabledCaptionsAreTheClassicGrey) {
    frmM& w = shown();
    w.SetControlsEnabled(false);
    for (QPushButton* b : {w.btnRefresAll, w.btnMarkUp, w.btnExit}) {
        SCOPED_TRACE(b->objectName().toStdString());
        const Shot s(b);
        const QRect inner(3, 3, b->width() - 6, b->height() - 6);
        EXPECT_GT(count(s, inner, classicGrey), 10);
        EXPECT_EQ(count(s, inner, nearlyBlack), 0);
    }
    // The busy panel's text is black on its own colour.
    const Shot panel(w.picBusy);
    EXPECT_EQ(panel.at(10, 10), QColor(0xC0, 0xD5, 0xFF));
    EXPECT_GT(count(panel, w.lblBusy->geometry(), nearlyBlack), 20);
    EXPECT_EQ(count(panel, w.lblBusy->geometry(), nearlyWhite), 0);
}

TEST_P(Look, MarkUpDialogIsGreenWithBlackTextItsButtonsAndFramesFlat) {
    frmM& w = shown();
    markup::dlgMarkup* d = conditions(w);
    const QColor green(0xC0, 0xFF, 0xC0);
    for (QPushButton* b : {d->OKButton, d->CancelButton}) expectGraphicalButton(b, green);

    const Shot s(d);
    // Inside the frames, away from their controls: the dialog's own green.
    for (QGroupBox* frame : {d->Frame1, d->Frame2}) {
        SCOPED_TRACE(frame->objectName().toStdString());
        const QRect f = frame->geometry();
        for (int x = f.left() + 4; x < f.right() - 4; x += 3)
            EXPECT_EQ(s.at(x, f.bottom() - 4), green) << x;
        // The caption, black on green.
        const QRect caption(f.left() + 9, f.top() + 1,
                            frame->fontMetrics().horizontalAdvance(frame->title()),
                            frame->fontMetrics().height() - 2);
        EXPECT_GT(count(s, caption, nearlyBlack), 20);
        EXPECT_EQ(count(s, caption, nearlyWhite), 0);
    }
    for (QWidget* label : {static_cast<QWidget*>(d->lblPercent), static_cast<QWidget*>(d->lblMB)}) {
        const Shot l(label);
        EXPECT_GT(count(l, label->rect(), nearlyBlack), 5) << label->objectName().toStdString();
        EXPECT_EQ(count(l, label->rect(), nearlyWhite), 0);
    }
    for (QCheckBox* box : {d->chkCDFS, d->chkNTFS}) {
        const Shot c(box);
        const QRect text = box->rect().adjusted(box->width() / 3, 0, 0, 0);
        EXPECT_GT(count(c, text, nearlyBlack), 10) << box->objectName().toStdString();
        EXPECT_EQ(count(c, text, nearlyWhite), 0);
    }
    // The megabyte box blends in: black digits on green.
    const Shot mb(d->txtMB);
    EXPECT_EQ(mb.at(4, d->txtMB->height() / 2), green);
    EXPECT_GT(count(mb, d->txtMB->rect().adjusted(2, 2, -2, -2), nearlyBlack), 10);
    EXPECT_EQ(count(mb, d->txtMB->rect().adjusted(2, 2, -2, -2), nearlyWhite), 0);
    delete d;
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    const auto lum = [](const QColor& c) {
        const auto lin = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_P(Look, SpinnerArrowsStandOutOnTheirButtonsUnderADarkScheme) {
    frmM& w = shown();
    markup::dlgMarkup* d = conditions(w);
    for (QScrollBar* bar : {d->scrPercent, d->scrMB}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        const bool enabled = bar->isEnabled();
        const Shot s(bar);
        // The top arrow's button: its face is the colour most pixels have,
        // the arrow its darkest ink.
        std::map<QRgb, int> colours;
        QColor darkest = Qt::white;
        const int half = s.height() / 2;
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < s.width(); ++x) {
                const QColor c = s.image.pixelColor(x, y);
                ++colours[c.rgb()];
                if (c.lightness() < darkest.lightness()) darkest = c;
            }
        const auto face = std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) {
                              return a.second < b.second;
                          })->first;
        EXPECT_GT(QColor(face).lightness(), 150) << QColor(face).name().toStdString();
        if (enabled)
            EXPECT_GE(contrast(QColor(face), darkest), 4.5)
                << QColor(face).name().toStdString() << " " << darkest.name().toStdString();
    }
    delete d;
}

// Each spinner's upper half holds an arrow pointing up, its lower half one
// pointing down, big enough to tell apart, enabled or not: ink rows widen
// towards the arrow's base.
TEST_P(Look, SpinnerArrowsPointUpAndDownUnderEveryStyle) {
    frmM& w = shown();
    markup::dlgMarkup* d = conditions(w);
    for (QScrollBar* bar : {d->scrPercent, d->scrMB}) {
        SCOPED_TRACE(bar->objectName().toStdString());
        const Shot s(bar);
        const int edge = qCeil(3 * s.ratio);
        const int half = s.height() / 2;
        for (const bool up : {true, false}) {
            SCOPED_TRACE(up ? "upper" : "lower");
            // The face is the colour most pixels of the half have; ink is
            // what is clearly darker, inside the button's border.
            const int top = up ? 0 : half, bottom = up ? half : s.height();
            std::map<QRgb, int> colours;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < s.width(); ++x) ++colours[s.image.pixel(x, y)];
            const QColor face(
                std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) {
                    return a.second < b.second;
                })->first);
            std::vector<int> widths;
            for (int y = top + edge; y < bottom - edge; ++y) {
                int ink = 0;
                for (int x = edge; x < s.width() - edge; ++x)
                    if (s.image.pixelColor(x, y).lightness() < face.lightness() - 40) ++ink;
                if (ink > 0) widths.push_back(ink);
            }
            ASSERT_GE(widths.size(), static_cast<std::size_t>(qFloor(3 * s.ratio)));
            EXPECT_GE(*std::max_element(widths.begin(), widths.end()), qFloor(5 * s.ratio));
            const int tip = up ? widths.front() : widths.back();
            const int base = up ? widths.back() : widths.front();
            EXPECT_GE(base - tip, qFloor(3 * s.ratio)) << "tip " << tip << ", base " << base;
        }
    }
    delete d;
}

// On the fixed green, a selected option button and a ticked check box read
// apart from the others under any scheme: dark ink in the middle of a light
// indicator, against a light indicator with none.
TEST_P(Look, OptionButtonsAndCheckBoxesShowTheirStatesApartUnderADarkScheme) {
    frmM& w = shown();
    markup::dlgMarkup* d = conditions(w);
    d->optLower[0]->clearFocus();  // the focus frame is no state
    const auto middleOfIndicator = [](QAbstractButton* b, bool radio) {
        QStyleOptionButton option;
        option.initFrom(b);
        const QRect indicator = b->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, b);
        const Shot s(b);
        const QRect middle(
            indicator.center() - QPoint(indicator.width() / 6, indicator.height() / 6),
            QSize(indicator.width() / 3 + 1, indicator.height() / 3 + 1));
        int darkest = 255, lightest = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) {
                darkest = std::min(darkest, s.at(x, y).lightness());
                lightest = std::max(lightest, s.at(x, y).lightness());
            }
        return std::pair{darkest, lightest};
    };
    const struct {
        QAbstractButton* on;
        QAbstractButton* off;
        bool radio;
    } pairs[] = {{d->optLower[0], d->optLower[1], true}, {d->chkCDFS, d->chkNTFS, false}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.on->objectName().toStdString());
        ASSERT_TRUE(p.on->isChecked());
        ASSERT_FALSE(p.off->isChecked());
        const auto [onDark, onLight] = middleOfIndicator(p.on, p.radio);
        const auto [offDark, offLight] = middleOfIndicator(p.off, p.radio);
        EXPECT_LT(onDark, 90) << "the mark";
        EXPECT_GT(onLight, 200) << "around the mark";
        EXPECT_GT(offDark, 200) << "an empty indicator";
    }
    delete d;
}

TEST_P(Look, CaptionsAreOneLineWhenTheyFitAndOtherwiseTwoWholeLines) {
    frmM& w = shown();
    markup::dlgMarkup* d = conditions(w);
    const struct {
        QPushButton* button;
        int lines;
    } cases[] = {{w.btnRefresAll, 1}, {w.btnEditLst, 2}, {w.btnMarkUp, 1},
                 {w.btnExit, 1},      {d->OKButton, 1},  {d->CancelButton, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        const Shot s(c.button);
        const Ink ink = inkOf(s, QRect(2, 2, c.button->width() - 4, c.button->height() - 4));
        EXPECT_EQ(ink.lines, c.lines);
        // Never reaching the border: nothing of it is cut away.
        const QRect inside(qCeil(2 * s.ratio), qCeil(2 * s.ratio),
                           s.width() - 2 * qCeil(2 * s.ratio), s.height() - 2 * qCeil(2 * s.ratio));
        EXPECT_TRUE(inside.contains(ink.box.adjusted(-1, -1, 1, 1)))
            << "ink " << ink.box.top() << ".." << ink.box.bottom() << " in " << s.height();
        // Centred.
        EXPECT_LE(qAbs((ink.box.top() + ink.box.bottom()) - s.height()), 3 * s.ratio + 1);
    }
    delete d;
}

TEST_P(Look, LetterListsShowTwelveWholeLettersWithoutScrollBars) {
    frmM& w = shown();
    for (QListWidget* list : {w.lstDrive1, w.lstDrive2}) {
        SCOPED_TRACE(list->objectName().toStdString());
        ASSERT_EQ(list->count(), 12);
        EXPECT_FALSE(list->verticalScrollBar()->isVisible());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        const QRect viewport = list->viewport()->rect();
        const int fontHeight = list->fontMetrics().height();
        for (int i = 0; i < 12; ++i) {
            const QRect item = list->visualItemRect(list->item(i));
            EXPECT_TRUE(viewport.contains(item)) << i;
            EXPECT_GE(item.height(), fontHeight) << i;
            const int indicator =
                list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
            EXPECT_LE(indicator, item.height()) << i;
        }
        // The last letter and its tick box are drawn inside the list.
        list->item(11)->setCheckState(Qt::Checked);
        const Shot s(list->viewport());
        const QRect last = list->visualItemRect(list->item(11));
        EXPECT_GT(
            count(s, last,
                  [&](const QColor& c) { return c != list->palette().color(QPalette::Base); }),
            10);
    }
}

// Under every style there is (on Windows also its themed one, from the
// program folder), the highlighted letter keeps the highlight colour while
// the focus is on another control.
TEST_F(WindowTest, TheHighlightedLetterShowsWhileTheFocusIsElsewhere) {
#ifdef Q_OS_WIN
    const QString programs = qEnvironmentVariable("TARNWICK_WINDOWS_PROGRAMS");
    if (!programs.isEmpty()) QCoreApplication::addLibraryPath(programs);
#endif
    const QString saved = QApplication::style()->name();
    writeList("alpha,127.0.0.2\n");
    for (const QString& name : QStyleFactory::keys()) {
        SCOPED_TRACE(name.toStdString());
        QApplication::setStyle(QStyleFactory::create(name));
        frmM& w = open();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.btnRefresAll->setFocus();
        ASSERT_FALSE(w.lstDrive1->hasFocus());
        ASSERT_EQ(w.lstDrive1->currentRow(), 0);
        const Shot s(w.lstDrive1->viewport());
        const QRect item = w.lstDrive1->visualItemRect(w.lstDrive1->item(0));
        // Right of the letter, where only the row's background is.
        const QColor drawn = s.at(item.right() - 3, item.center().y());
        const QColor highlight =
            w.lstDrive1->palette().color(QPalette::Active, QPalette::Highlight);
        EXPECT_LE(qAbs(drawn.red() - highlight.red()) + qAbs(drawn.green() - highlight.green()) +
                      qAbs(drawn.blue() - highlight.blue()),
                  24)
            << drawn.name().toStdString() << " for " << highlight.name().toStdString();
        window_.reset();
    }
    QApplication::setStyle(QStyleFactory::create(saved));
}

INSTANTIATE_TEST_SUITE_P(Styles, Look, ::testing::Values("Fusion", "Windows"),
                         [](const auto& info) { return std::string(info.param); });

// The caption rule itself, at the sizes of the buttons that hold them.
TEST(FitCaption, EveryLineFitsTheAreaAtTheButtonsSizes) {
    const struct {
        const char* caption;
        QSizeF area;
        int lines;
    } cases[] = {
        {"Scan All", {99, 29}, 1},
        {"Edit Server List (Restart Required)", {99, 37}, 2},
        {"Mark up lowspace", {99, 21}, 1},
        {"Bye.", {99, 21}, 1},
        {"Mark up", {75, 21}, 1},
        {"Refresh Selected Server", {120, 15}, 1},              // too low for two: a smaller font
        {"Edit Server List (Restart Required)", {45, 80}, -1},  // more lines sooner than tiny
    };
    const QFont font = QApplication::font();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        const ui::CaptionLayout layout =
            ui::fitCaption(QString::fromLatin1(c.caption), font, c.area);
        if (c.lines > 0)
            EXPECT_EQ(layout.lines.size(), c.lines);
        else
            EXPECT_GT(layout.lines.size(), 2);
        EXPECT_EQ(layout.lines.join(QLatin1Char(' ')), QString::fromLatin1(c.caption));
        const QFontMetricsF fm(layout.font);
        for (const QString& line : layout.lines)
            EXPECT_LE(fm.horizontalAdvance(line), c.area.width());
        EXPECT_LE((layout.lines.size() - 1) * layout.lineStep + fm.height(), c.area.height());
        EXPECT_GE(layout.lineStep, fm.ascent());
        EXPECT_LE(layout.font.pointSizeF(), font.pointSizeF());
    }
}

}  // namespace
}  // namespace tarnwick::app
