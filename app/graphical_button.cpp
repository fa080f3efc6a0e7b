#include "app/graphical_button.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace tarnwick::app {

GraphicalButton::GraphicalButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAutoDefault(false);
}

void GraphicalButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);

    const QRect area = rect().adjusted(4, 2, -4, -2);
    painter.setPen(isEnabled() ? palette().color(QPalette::Active, QPalette::ButtonText)
                               : QColor(0x80, 0x80, 0x80));
    const int shift = isDown() ? 1 : 0;
    painter.drawText(area.translated(shift, shift),
                     Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, text());
}

}  // namespace tarnwick::app
