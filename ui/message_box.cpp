#include "ui/message_box.h"

#include <QMessageBox>

namespace tarnwick::ui {

namespace {
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}
}  // namespace

void setMessageHandler(MessageHandler h) { handler() = std::move(h); }

MsgAnswer MsgBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                 const QString& title) {
    const MessageRequest request{text, title.isEmpty() ? kProgramTitle : title, icon, buttons};
    if (handler()) return handler()(request);

    QMessageBox box(parent);
    box.setWindowTitle(request.title);
    box.setText(request.text);
    switch (icon) {
        case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
        case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    }
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgAnswer::Ok;
}

}  // namespace tarnwick::ui
