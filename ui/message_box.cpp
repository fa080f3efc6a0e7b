#include "ui/message_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

namespace tarnwick::ui {

namespace {
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}

// A box whose ESC follows the classic platform: an OK box is dismissed by it
// (and says so), a Yes/No question without a Cancel button ignores it, as it
// ignores its close box.
class Box final : public QMessageBox {
  public:
    Box(QWidget* parent, bool question) : QMessageBox(parent), question_(question) {}
    [[nodiscard]] bool escaped() const { return escaped_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (question_) {
                event->accept();
                return;
            }
            escaped_ = true;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (question_) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

  private:
    bool question_;
    bool escaped_ = false;
};
}  // namespace

void setMessageHandler(MessageHandler h) { handler() = std::move(h); }

MsgAnswer MsgBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                 const QString& title) {
    const MessageRequest request{text, title.isEmpty() ? kProgramTitle : title, icon, buttons};
    if (handler()) return handler()(request);

    const bool question = buttons == MsgButtons::YesNo;
    Box box(parent, question);
    box.setObjectName(QStringLiteral("MsgBox"));
    box.setWindowTitle(request.title);
    // Shown as written: a path or server name that looks like markup is only text.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    switch (icon) {
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return box.escaped() ? MsgAnswer::Escape : MsgAnswer::Ok;
}

}  // namespace tarnwick::ui
