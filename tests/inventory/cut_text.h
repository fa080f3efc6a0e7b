#pragma once
// Whether a report list draws any value or header cut short, from its
// pixels: the rows are drawn twice, once as they are and once told never to
// elide; any pixel that differs is an ellipsis where a text was meant to
// stand whole.

#include <QAbstractItemView>
#include <QHeaderView>
#include <QImage>
#include <QStyle>
#include <QTreeView>
#include <QtMath>
#include <algorithm>

namespace tarnwick::testing_support {

inline bool drawsDifferentlyWithoutEliding(QAbstractItemView* view, QWidget* surface) {
    const Qt::TextElideMode mode = view->textElideMode();
    view->setTextElideMode(Qt::ElideRight);
    const QImage elided = surface->grab().toImage();
    view->setTextElideMode(Qt::ElideNone);
    const QImage whole = surface->grab().toImage();
    view->setTextElideMode(mode);
    return elided != whole;
}

// Headers clip rather than elide, and centre their captions: a header is
// cut when, drawn in a section far wider than its own (by a copy of the
// header, so the list itself is left alone), its caption's ink is wider than
// the room inside the section's margins.
inline bool cutsHeaderSection(QHeaderView* header, int c) {
    constexpr int kMore = 200;
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    {
        QHeaderView copy(Qt::Horizontal);
        copy.setModel(header->model());
        copy.setFont(header->font());
        copy.setStyle(header->style());
        for (int k = 0; k < header->count(); ++k) copy.resizeSection(k, header->sectionSize(k));
        const int size = header->sectionSize(c);
        copy.resizeSection(c, size + kMore);
        copy.resize(copy.length(), header->height());
        const QImage wide = copy.grab().toImage();
        const qreal ratio = wide.devicePixelRatio();
        const int left = copy.sectionPosition(c);
        // Ink of the caption: dark pixels, away from the section's edges.
        int first = wide.width(), last = -1;
        const int end = std::min(wide.width(), qFloor((left + size + kMore - 4) * ratio));
        for (int y = 0; y < wide.height(); ++y)
            for (int x = qFloor((left + 4) * ratio); x < end; ++x)
                if (wide.pixelColor(x, y).lightness() < 100) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return last >= first && (last - first + 1) / ratio > size - 2 * margin;
    }
}

inline bool cutsHeader(QHeaderView* header) {
    for (int c = 0; c < header->count(); ++c)
        if (cutsHeaderSection(header, c)) return true;
    return false;
}

// True when a cell of the rows in view ends in an ellipsis or a header is cut.
inline bool cutsText(QTreeView* view) {
    return drawsDifferentlyWithoutEliding(view, view->viewport()) || cutsHeader(view->header());
}

}  // namespace tarnwick::testing_support
