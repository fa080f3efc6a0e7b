#pragma once
// Whether a report list draws any value or header cut short: the list is
// drawn twice, once as it is and once told never to elide; any pixel that
// differs is an ellipsis where a text was meant to stand whole.

#include <QAbstractItemView>
#include <QHeaderView>
#include <QImage>
#include <QTreeView>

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

// True when a cell of the rows in view or a header ends in an ellipsis.
inline bool cutsText(QTreeView* view) {
    return drawsDifferentlyWithoutEliding(view, view->viewport()) ||
           drawsDifferentlyWithoutEliding(view->header(), view->header()->viewport());
}

}  // namespace tarnwick::testing_support
