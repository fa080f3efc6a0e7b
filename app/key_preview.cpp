#include "app/key_preview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace tarnwick::app {

KeyPreview::KeyPreview(QWidget* window, Handler handler)
    : QObject(nullptr), window_(window), handler_(std::move(handler)) {
    // On the application, so that keys sent to a disabled control (which Qt
    // then passes to its parents) are seen as well.
    qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview() { qApp->removeEventFilter(this); }

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        lastPress_ = nullptr;
        return false;
    }
    if (type != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window_) return false;

    // The same press travelling up from a control to its parents.
    if (event == lastPress_ && lastTarget_ && widget != lastTarget_ &&
        widget->isAncestorOf(static_cast<QWidget*>(lastTarget_.data())))
        return false;
    lastPress_ = event;
    lastTarget_ = watched;

    const auto* key = static_cast<QKeyEvent*>(event);
    if (handler_) handler_(key->key(), key->modifiers());
    return false;
}

}  // namespace tarnwick::app
