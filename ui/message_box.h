#pragma once
// Modal message boxes. A box without an explicit title shows the program's
// title "Pelmox". Tests replace the box with a scripted answer.

#include <QString>
#include <functional>

class QWidget;

namespace tarnwick::ui {

inline const QString kProgramTitle = QStringLiteral("Pelmox");

enum class MsgIcon { Information, Question, Critical };
enum class MsgButtons { Ok, YesNo };
// Escape: an OK box dismissed with the ESC key (still an OK). A Yes/No box
// cannot be dismissed with ESC or its close box: only Yes or No answer it.
enum class MsgAnswer { Ok, Yes, No, Escape };

struct MessageRequest {
    QString text;  // plain text, never markup; "\n" for each line break
    QString title;
    MsgIcon icon = MsgIcon::Information;
    MsgButtons buttons = MsgButtons::Ok;
};

// Shows the box modally over parent (may be null) and returns the answer.
// Window thread only.
MsgAnswer MsgBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon,
                 const QString& title = QString());

// Replaces every box with handler (tests); an empty handler restores real boxes.
using MessageHandler = std::function<MsgAnswer(const MessageRequest&)>;
void setMessageHandler(MessageHandler handler);

}  // namespace tarnwick::ui
