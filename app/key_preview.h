#pragma once
// A window's key preview: every key pressed in the window or in any of its
// controls reaches the callback once, before the control sees it, also while
// the controls are disabled. Keys of other windows (a modal box) are not seen.
// Window thread only; the window must outlive the object.

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace tarnwick::app {

class KeyPreview : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(int key, Qt::KeyboardModifiers modifiers)>;
    KeyPreview(QWidget* window, Handler handler);
    ~KeyPreview() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    Handler handler_;
    // The press last handed on and its first receiver: Qt offers an ignored
    // key to each parent in turn, and the window must see it only once.
    const QEvent* lastPress_ = nullptr;
    QPointer<QObject> lastTarget_;
};

}  // namespace tarnwick::app
