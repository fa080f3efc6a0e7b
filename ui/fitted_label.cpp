#include "ui/fitted_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/classic_look.h"

namespace tarnwick::ui {

FittedLabel::FittedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void FittedLabel::place(const QRect& designed, int limit) {
    designed_ = designed;
    limit_ = limit;
    fit();
}

void FittedLabel::fit() {
    if (designed_.isNull()) return;
    // The lines as the font sets them with room enough, then as much of that
    // height as the room below allows; never less than designed.
    const CaptionLayout natural =
        fitCaption(text(), font(), QSizeF(designed_.width(), QWIDGETSIZE_MAX), LineSpacing::Apart);
    const qreal lines = static_cast<qreal>(std::max<qsizetype>(1, natural.lines.size()));
    const int needed = static_cast<int>(
        std::ceil((lines - 1) * natural.lineStep + QFontMetricsF(natural.font).height()));
    const int room = std::max(designed_.height(), limit_ - designed_.top());
    setGeometry(designed_.left(), designed_.top(), designed_.width(),
                std::clamp(needed, designed_.height(), room));
    update();
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const CaptionLayout layout = fitCaption(text(), font(), size(), LineSpacing::Apart);
    painter.setFont(layout.font);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    qreal baseline = QFontMetricsF(layout.font).ascent();
    for (const QString& line : layout.lines) {
        painter.drawText(QPointF(0, baseline), line);
        baseline += layout.lineStep;
    }
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fit();
}

}  // namespace tarnwick::ui
