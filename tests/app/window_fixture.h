#pragma once
// A program folder and a configuration folder ($XDG_CONFIG_HOME, %APPDATA%)
// of its own for each test, message boxes answered by the test and recorded,
// and no editor ever started. Paths are in the native form the window shows.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "app/frm_m.h"
#include "tests/support/config_home.h"
#include "ui/editor_launch.h"
#include "ui/message_box.h"

namespace tarnwick::app::testing_support {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(config_.isValid());
        ui::setMessageHandler([this](const ui::MessageRequest& r) {
            messages_.push_back(r);
            if (onMessage_) onMessage_(r);
            if (r.buttons != ui::MsgButtons::YesNo) return ui::MsgAnswer::Ok;
            return answerYes_ ? ui::MsgAnswer::Yes : ui::MsgAnswer::No;
        });
        ui::setProcessStarter([this](const QString& program, const QStringList& args) {
            started_.emplace_back(program, args);
            return startSucceeds_;
        });
#ifdef Q_OS_WIN
        ui::setShellOpener([this](const QString& path) {
            shellOpened_.push_back(path);
            return shellOpenSucceeds_;
        });
#endif
    }
    void TearDown() override {
        window_.reset();
        ui::setMessageHandler({});
        ui::setProcessStarter({});
#ifdef Q_OS_WIN
        ui::setShellOpener({});
#endif
    }

    [[nodiscard]] static QString native(const QString& path) {
        return QDir::toNativeSeparators(path);
    }
    [[nodiscard]] QString folder() const { return native(dir_.path()) + QDir::separator(); }
    [[nodiscard]] QString listPath() const { return folder() + QStringLiteral("Pelmox.txt"); }

    // The user's own list: tarnwick/Pelmox.txt in $XDG_CONFIG_HOME or %APPDATA%.
    [[nodiscard]] QString personalListPath() const {
        return native(config_.path() + QStringLiteral("/tarnwick/Pelmox.txt"));
    }

    // Every path the launch handed over, in order: xdg-open's one argument; on
    // Windows each path given to the desktop, then to Notepad when the desktop
    // could not open it.
    [[nodiscard]] QStringList opened() const {
        QStringList paths = shellOpened_;
        for (const auto& [program, args] : started_) paths += args;
        return paths;
    }

    void writeList(const QByteArray& bytes) { writeFile(listPath(), bytes); }
    void writePersonalList(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(native(config_.path() + QStringLiteral("/tarnwick"))));
        writeFile(personalListPath(), bytes);
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    frmM& open(const QString& appPath) {
        window_ = std::make_unique<frmM>(appPath);
        return *window_;
    }
    frmM& open() { return open(dir_.path()); }

    QTemporaryDir dir_;
    ::tarnwick::testing_support::OwnConfigHome config_;
    std::unique_ptr<frmM> window_;
    std::vector<ui::MessageRequest> messages_;
    std::function<void(const ui::MessageRequest&)> onMessage_;
    std::vector<std::pair<QString, QStringList>> started_;
    bool startSucceeds_ = true;
    QStringList shellOpened_;  // Windows only
    bool shellOpenSucceeds_ = true;
    bool answerYes_ = true;  // to Yes/No questions
};

}  // namespace tarnwick::app::testing_support
