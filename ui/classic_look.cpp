#include "ui/classic_look.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QListWidget>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <cmath>

namespace tarnwick::ui {

void setFixedBackground(QWidget* widget, const QColor& background) {
    QPalette p = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = group == QPalette::Disabled ? kClassicDisabledText : kClassicText;
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::ButtonText, text);
    }
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

namespace {

// The classic 3-D edges, face and text of a control, in every colour group.
void setClassicColours(QPalette& p, const QColor& base, const QColor& disabledBase) {
    const QColor face(0xC0, 0xC0, 0xC0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? kClassicDisabledText : kClassicText;
        p.setColor(group, QPalette::Button, face);
        p.setColor(group, QPalette::Base, disabled ? disabledBase : base);
        p.setColor(group, QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(group, QPalette::Midlight, QColor(0xDF, 0xDF, 0xDF));
        p.setColor(group, QPalette::Mid, QColor(0xA0, 0xA0, 0xA0));
        p.setColor(group, QPalette::Dark, QColor(0x80, 0x80, 0x80));
        p.setColor(group, QPalette::Shadow, QColor(0x00, 0x00, 0x00));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Text, text);
    }
}

}  // namespace

void setClassicControlColours(QWidget* widget) {
    QPalette p = widget->palette();
    const QColor face(0xC0, 0xC0, 0xC0);
    setClassicColours(p, face, face);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, face);
        p.setColor(group, QPalette::WindowText,
                   group == QPalette::Disabled ? kClassicDisabledText : kClassicText);
    }
    widget->setPalette(p);
}

void setClassicIndicatorColours(QWidget* widget) {
    QPalette p = widget->palette();
    setClassicColours(p, QColor(0xFF, 0xFF, 0xFF), QColor(0xC0, 0xC0, 0xC0));
    widget->setPalette(p);
}

namespace {

// Greedy wrap at the places where a line may break (blanks, and between
// ideographs in Japanese text); empty when a piece that cannot be broken is
// wider than the area.
QStringList wrapLines(const QString& caption, const QFontMetricsF& fm, qreal width) {
    QStringList lines;
    const auto piece = [&](qsizetype from, qsizetype to) {
        return caption.mid(from, to - from).trimmed();
    };
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, caption);
    qsizetype lineStart = 0;
    qsizetype fitsUpTo = 0;
    for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
        if (at == 0) continue;
        if (fm.horizontalAdvance(piece(lineStart, at)) <= width) {
            fitsUpTo = at;
            continue;
        }
        if (fitsUpTo <= lineStart) return {};
        lines << piece(lineStart, fitsUpTo);
        lineStart = fitsUpTo;
        if (fm.horizontalAdvance(piece(lineStart, at)) > width) return {};
        fitsUpTo = at;
    }
    if (const QString rest = piece(lineStart, caption.size()); !rest.isEmpty()) lines << rest;
    return lines;
}

// Fits at this font in at most maxLines lines, or an empty layout.
CaptionLayout tryFont(const QString& caption, const QFont& font, const QSizeF& area, int maxLines,
                      LineSpacing spacing) {
    const QFontMetricsF fm(font);
    if (fm.height() > area.height()) return {};
    if (fm.horizontalAdvance(caption) <= area.width()) return {{caption}, font, fm.height()};
    const QStringList lines = wrapLines(caption, fm, area.width());
    if (lines.size() < 2 || lines.size() > maxLines) return {};
    const qreal gaps = lines.size() - 1;
    if (lines.size() * fm.height() <= area.height()) return {lines, font, fm.height()};
    // Closer lines, as far as the ascent: descenders then reach only into
    // the empty top of the next line; or, kept apart, half their depth.
    const qreal step = (area.height() - fm.height()) / gaps;
    const qreal closest =
        fm.ascent() + (spacing == LineSpacing::Apart ? fm.descent() / 2 : qreal(0));
    if (step >= closest) return {lines, font, step};
    return {};
}

QFont sized(QFont f, bool points, qreal size) {
    if (points)
        f.setPointSizeF(size);
    else
        f.setPixelSize(std::max(1, static_cast<int>(std::floor(size))));
    return f;
}

}  // namespace

CaptionLayout fitCaption(const QString& caption, const QFont& font, const QSizeF& area,
                         LineSpacing spacing) {
    const bool points = font.pointSizeF() > 0;
    const qreal base = points ? font.pointSizeF() : font.pixelSize();
    // The largest font that shows the caption on one or two lines; more
    // lines only when no size down to half gives two.
    for (int maxLines : {2, 1000}) {
        for (int step = 0; step <= 10; ++step) {
            CaptionLayout layout = tryFont(caption, sized(font, points, base * (1.0 - 0.05 * step)),
                                           area, maxLines, spacing);
            if (!layout.lines.isEmpty()) return layout;
        }
    }
    // Nothing fits even at half size: the smallest font, one line.
    const QFont smallest = sized(font, points, base * 0.5);
    return {{caption}, smallest, QFontMetricsF(smallest).height()};
}

GraphicalButton::GraphicalButton(const QString& text, const QColor& face, QWidget* parent)
    : QPushButton(text, parent), face_(face) {
    setAutoDefault(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The face is drawn from face_; the palette says the same to whoever asks.
    QPalette p = palette();
    p.setColor(QPalette::Button, face);
    setPalette(p);
}

QRect GraphicalButton::captionArea() const { return rect().adjusted(3, 2, -3, -2); }

void GraphicalButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, face_);

    // The classic 3-D border: light above and left, dark below and right,
    // two lines deep; the other way round while pressed.
    const bool sunken = isDown() || isChecked();
    const QColor outerLight = sunken ? QColor(0x00, 0x00, 0x00) : QColor(0xFF, 0xFF, 0xFF);
    const QColor outerDark = sunken ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x00, 0x00, 0x00);
    const QColor innerLight = sunken ? QColor(0x80, 0x80, 0x80) : face_.lighter(115);
    const QColor innerDark = sunken ? face_.lighter(115) : QColor(0x80, 0x80, 0x80);
    const auto frame = [&](const QRect& f, const QColor& light, const QColor& dark) {
        painter.fillRect(QRect(f.left(), f.top(), f.width() - 1, 1), light);
        painter.fillRect(QRect(f.left(), f.top(), 1, f.height() - 1), light);
        painter.fillRect(QRect(f.left(), f.bottom(), f.width(), 1), dark);
        painter.fillRect(QRect(f.right(), f.top(), 1, f.height()), dark);
    };
    frame(r, outerLight, outerDark);
    frame(r.adjusted(1, 1, -1, -1), innerLight, innerDark);

    const QRect area = captionArea();
    const CaptionLayout layout = fitCaption(text(), font(), area.size());
    painter.setFont(layout.font);
    const QFontMetricsF fm(layout.font);
    const qreal height = (layout.lines.size() - 1) * layout.lineStep + fm.height();
    const qreal shift = sunken ? 1 : 0;
    qreal baseline = area.top() + (area.height() - height) / 2 + fm.ascent() + shift;
    for (const QString& line : layout.lines) {
        const qreal x = area.left() + (area.width() - fm.horizontalAdvance(line)) / 2 + shift;
        if (isEnabled()) {
            painter.setPen(kClassicText);
        } else {
            // Disabled text is etched: grey with a white shadow.
            painter.setPen(QColor(0xFF, 0xFF, 0xFF));
            painter.drawText(QPointF(x + 1, baseline + 1), line);
            painter.setPen(kClassicDisabledText);
        }
        painter.drawText(QPointF(x, baseline), line);
        baseline += layout.lineStep;
    }

    if (hasFocus()) {
        // The classic dotted focus rectangle inside the border.
        painter.setPen(QPen(kClassicText, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(3, 3, -4, -4));
    }
}

EtchedFrame::EtchedFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void EtchedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics fm(font());
    const int top = fm.height() / 2;
    const QRect r = rect();
    // White rule one pixel down and right of the grey one: the etched look.
    painter.setPen(QColor(0xFF, 0xFF, 0xFF));
    painter.drawRect(QRect(r.left() + 1, top + 1, r.width() - 2, r.height() - top - 2));
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(QRect(r.left(), top, r.width() - 2, r.height() - top - 2));

    if (title().isEmpty()) return;
    const int x = 8;
    const QRect caption(x, 0, fm.horizontalAdvance(title()) + 4, fm.height());
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter | Qt::TextShowMnemonic, title());
}

namespace {

// Check boxes no taller than the rows, whatever the style's own size.
class RowIndicatorStyle final : public QProxyStyle {
  public:
    RowIndicatorStyle(QStyle* base, int indicator) : QProxyStyle(base), indicator_(indicator) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return std::min(value, indicator_);
        return value;
    }

  private:
    int indicator_;
};

class FixedRowDelegate final : public QStyledItemDelegate {
  public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height_);
    }
    // The highlighted item in the list's highlight colour, focused or not, as
    // a classic list box shows it: some styles draw an unfocused one almost
    // white, so that the highlighted letter is lost.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!(option.state & QStyle::State_Selected)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        const QPalette::ColorGroup group =
            opt.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled;
        painter->fillRect(opt.rect, opt.palette.brush(group, QPalette::Highlight));
        opt.state &= ~QStyle::State_Selected;
        const QColor text = opt.palette.color(group, QPalette::HighlightedText);
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            opt.palette.setColor(g, QPalette::Text, text);
        QStyledItemDelegate::paint(painter, opt, index);
    }

  private:
    int height_;
};

}  // namespace

namespace {

// Up and down buttons in the two halves of a vertical scroll bar, drawn here
// whatever the style: some styles shrink the arrows of so short a bar to a
// few pixels in which up cannot be told from down.
class SpinnerStyle final : public QProxyStyle {
  public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control != CC_ScrollBar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect r = option->rect;
        const int upper = r.height() / 2;
        switch (sub) {
            case SC_ScrollBarSubLine:
                return QRect(r.left(), r.top(), r.width(), upper);
            case SC_ScrollBarAddLine:
                return QRect(r.left(), r.top() + upper, r.width(), r.height() - upper);
            default:
                return QRect();  // no groove, no slider: a spinner has none
        }
    }
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& pos, const QWidget* widget) const override {
        if (control != CC_ScrollBar)
            return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
        for (SubControl sub : {SC_ScrollBarSubLine, SC_ScrollBarAddLine})
            if (subControlRect(control, option, sub, widget).contains(pos)) return sub;
        return SC_None;
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        if (control != CC_ScrollBar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const bool enabled = option->state & State_Enabled;
        for (SubControl sub : {SC_ScrollBarSubLine, SC_ScrollBarAddLine}) {
            const QRect r = subControlRect(control, option, sub, widget);
            const bool sunken = (option->activeSubControls & sub) && (option->state & State_Sunken);
            drawButton(painter, r, option->palette, sunken);
            const QPointF shift = sunken ? QPointF(1, 1) : QPointF(0, 0);
            const QPolygonF arrow = arrowIn(r, sub == SC_ScrollBarSubLine);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            if (!enabled) {
                // Classic disabled ink: grey with a white shadow.
                painter->setBrush(option->palette.color(QPalette::Disabled, QPalette::Light));
                painter->drawPolygon(arrow.translated(1, 1));
            }
            painter->setBrush(option->palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                                    QPalette::ButtonText));
            painter->drawPolygon(arrow.translated(shift));
            painter->restore();
        }
    }

  private:
    static void drawButton(QPainter* painter, const QRect& r, const QPalette& palette,
                           bool sunken) {
        painter->fillRect(r, palette.color(QPalette::Button));
        const QColor outerLight = palette.color(sunken ? QPalette::Dark : QPalette::Midlight);
        const QColor outerDark = palette.color(sunken ? QPalette::Dark : QPalette::Shadow);
        const QColor innerLight = palette.color(sunken ? QPalette::Button : QPalette::Light);
        const QColor innerDark = palette.color(sunken ? QPalette::Button : QPalette::Dark);
        const auto edge = [&](const QRect& f, const QColor& light, const QColor& dark) {
            painter->fillRect(QRect(f.left(), f.top(), f.width() - 1, 1), light);
            painter->fillRect(QRect(f.left(), f.top(), 1, f.height() - 1), light);
            painter->fillRect(QRect(f.left(), f.bottom(), f.width(), 1), dark);
            painter->fillRect(QRect(f.right(), f.top(), 1, f.height()), dark);
        };
        edge(r, outerLight, outerDark);
        if (r.width() > 4 && r.height() > 4) edge(r.adjusted(1, 1, -1, -1), innerLight, innerDark);
    }
    // A solid triangle, twice as wide as high, as large as the button's face
    // allows with a margin, centred.
    static QPolygonF arrowIn(const QRect& r, bool up) {
        const qreal room = std::max<qreal>(2, r.height() - 5);
        const qreal width = std::max<qreal>(3, std::min<qreal>(r.width() - 8, 2 * room));
        const qreal height = width / 2;
        const QPointF centre = QRectF(r).center();
        const qreal top = centre.y() - height / 2;
        const qreal bottom = centre.y() + height / 2;
        const qreal left = centre.x() - width / 2;
        const qreal right = centre.x() + width / 2;
        if (up)
            return QPolygonF(
                {QPointF(left, bottom), QPointF(right, bottom), QPointF(centre.x(), top)});
        return QPolygonF({QPointF(left, top), QPointF(right, top), QPointF(centre.x(), bottom)});
    }
};

}  // namespace

void setSpinnerLook(QScrollBar* bar) {
    auto* style = new SpinnerStyle;
    style->setParent(bar);
    bar->setStyle(style);
}

void fitListRows(QListWidget* list, int rows) {
    if (rows <= 0) return;
    const int inner = list->height() - 2 * list->frameWidth();
    const int rowHeight = std::max(1, inner / rows);
    // A font whose line fits the row, with a pixel to spare.
    QFont font = list->font();
    int pixels = QFontMetrics(font).height();
    font.setPixelSize(pixels);
    while (pixels > 6 && QFontMetrics(font).height() > rowHeight - 1) font.setPixelSize(--pixels);
    list->setFont(font);

    if (QStyle* current = QApplication::style()) {
        QStyle* base = QStyleFactory::create(current->name());
        if (base) {
            auto* style = new RowIndicatorStyle(base, std::max(6, rowHeight - 2));
            style->setParent(list);
            list->setStyle(style);
        }
    }
    list->setItemDelegate(new FixedRowDelegate(rowHeight, list));
    list->setUniformItemSizes(true);
    list->setSpacing(0);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

}  // namespace tarnwick::ui
