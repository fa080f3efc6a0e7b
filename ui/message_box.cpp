#include "ui/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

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
// Qt wraps a box's text at half the screen and sizes the box to its text
// alone: a sentence then loses its last characters to a line of their own,
// and a short text gets a box narrower than its title under a window
// manager. The text's label is made wide enough for its widest line and for
// the title, with an icon and three buttons beside it, as far as the screen
// allows; only a line wider than that wraps.
void fitToTitleAndLines(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return;
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString& line : box.text().split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line) + 2);
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // Beside the label, the box holds its icon and margins (about 60 px).
    const int forTitle = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 120 - 60;
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() - 160 : 640;
    label->setMinimumWidth(std::max(0, std::min(std::max(widest, forTitle), room)));
}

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
    fitToTitleAndLines(box);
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
