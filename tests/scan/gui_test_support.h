#pragma once
// The main window over a list file of its own, with every message box
// answered by script and recorded.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/connect_as_dialog.h"
#include "app/frm_m.h"
#include "tests/support/config_home.h"
#include "ui/message_box.h"

namespace tarnwick::scan::testing {

struct BoxSeen {
    std::string text;
    std::string title;
    ui::MsgIcon icon;
    ui::MsgButtons buttons;
};

// Records every box; answers Yes/No questions from a script (Yes when none
// is left) and runs an optional hook while the box is "up".
class ScriptedBoxes {
  public:
    ScriptedBoxes() {
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            seen.push_back({r.text.toStdString(), r.title.toStdString(), r.icon, r.buttons});
            if (whileShown) whileShown(seen.back());
            if (r.buttons != ui::MsgButtons::YesNo) return ui::MsgAnswer::Ok;
            const bool yes = answers.empty() ? true : answers.front();
            if (!answers.empty()) answers.pop_front();
            return yes ? ui::MsgAnswer::Yes : ui::MsgAnswer::No;
        });
    }
    ~ScriptedBoxes() { ui::setMessageHandler(nullptr); }

    [[nodiscard]] std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& b : seen) out.push_back(b.text);
        return out;
    }

    std::vector<BoxSeen> seen;
    std::deque<bool> answers;
    std::function<void(const BoxSeen&)> whileShown;
};

// A program folder with the given list file.
class ProgramFolder {
  public:
    explicit ProgramFolder(const QByteArray& list) {
        QFile f(dir.filePath(QStringLiteral("Pelmox.txt")));
        if (f.open(QIODevice::WriteOnly)) f.write(list);
    }
    [[nodiscard]] QString path() const { return dir.path(); }

  private:
    QTemporaryDir dir;
};

// Ticks exactly the given letters.
inline void tickOnly(app::frmM& w, const std::string& letters) {
    for (int k = 0; k < 24; ++k) {
        QListWidget* list = k < 12 ? w.lstDrive1 : w.lstDrive2;
        QListWidgetItem* item = list->item(k < 12 ? k : k - 12);
        const bool on = letters.find(static_cast<char>('C' + k)) != std::string::npos;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

// Calls f on the window thread every few ms until it returns true (10 s at most).
class Poll : public QObject {
  public:
    explicit Poll(std::function<bool()> f) : f_(std::move(f)) {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            if (f_() || clock_.elapsed() > 10000) timer_.stop();
        });
        clock_.start();
        timer_.start();
    }

  private:
    std::function<bool()> f_;
    QTimer timer_;
    QElapsedTimer clock_;
};

// Answers the next "Connect as" dialog by typing into it.
class ConnectAsAnswer {
  public:
    ConnectAsAnswer(QString user, QString password, bool ok)
        : poll_([this, user, password, ok] {
              auto* d = qobject_cast<app::ConnectAsDialog*>(QApplication::activeModalWidget());
              if (!d) return false;
              ++shown;
              masked = d->txtPassword->echoMode() == QLineEdit::Password;
              title = d->windowTitle().toStdString();
              server = d->lblServer->text().toStdString();
              QTest::keyClicks(d->txtUser, user);
              QTest::keyClicks(d->txtPassword, password);
              if (ok)
                  d->accept();
              else
                  d->reject();
              return false;  // keep watching: a second dialog would be a fault
          }) {}
    int shown = 0;
    bool masked = false;
    std::string title;
    std::string server;

  private:
    Poll poll_;
};

}  // namespace tarnwick::scan::testing
