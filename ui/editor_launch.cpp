#include "ui/editor_launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h first
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;
#endif

namespace tarnwick::ui {

namespace {
ProcessStarter& starter() {
    static ProcessStarter s;
    return s;
}

#ifdef Q_OS_WIN
ShellOpener& shellOpener() {
    static ShellOpener s;
    return s;
}
#endif

#ifndef Q_OS_WIN
// Starts program (looked up in PATH) with stdin from /dev/null; -1 when it
// could not be run.
pid_t spawn(const QString& program, const QStringList& arguments) {
    std::vector<std::string> words;
    words.push_back(QFile::encodeName(program).toStdString());
    for (const QString& a : arguments) words.push_back(QFile::encodeName(a).toStdString());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reaps the opener when it ends and reports a failure. An opener such as
// xdg-open hands the file to the application and ends at once; one that
// runs the editor itself is looked at less often while it lasts.
void watch(pid_t pid, QObject* context, OpenerFailed failed) {
    auto* timer = new QTimer(QCoreApplication::instance());
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    int polls = 0;
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, pid, guard, hasContext, failed = std::move(failed), polls]() mutable {
                         int status = 0;
                         const pid_t r = waitpid(pid, &status, WNOHANG);
                         if (r == 0) {
                             if (++polls == 40) timer->setInterval(1000);
                             return;
                         }
                         timer->stop();
                         timer->deleteLater();
                         if (r != pid || !failed || (hasContext && !guard)) return;
                         if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                             failed(openerExitReason(WEXITSTATUS(status)));
                         else if (WIFSIGNALED(status))
                             failed(openerSignalReason(WTERMSIG(status)));
                     });
    timer->start(50);
}
#endif
}  // namespace

EditorCommand editorCommandFor(const QString& path) {
#ifdef Q_OS_WIN
    return {QStringLiteral("notepad.exe"), {QDir::toNativeSeparators(path)}};
#else
    return {QStringLiteral("xdg-open"), {path}};
#endif
}

QString openerExitReason(int exitStatus) {
    switch (exitStatus) {
        case 1:
            return QStringLiteral("the opener did not accept its command line (status 1)");
        case 2:
            return QStringLiteral("the file was not found (status 2)");
        case 3:
            return QStringLiteral("no application for text files was found (status 3)");
        case 4:
            return QStringLiteral("the application for text files failed (status 4)");
        default:
            return QStringLiteral("the opener ended with status %1").arg(exitStatus);
    }
}

QString openerSignalReason(int signal) {
    return QStringLiteral("the opener was stopped by signal %1").arg(signal);
}

bool startDetachedProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

void setProcessStarter(ProcessStarter s) { starter() = std::move(s); }

#ifdef Q_OS_WIN
void setShellOpener(ShellOpener s) { shellOpener() = std::move(s); }

bool shellOpen(const QString& nativePath) {
    const std::wstring file = nativePath.toStdWString();
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}
#endif

bool OpenInTextEditor(const QString& path, QObject* context, OpenerFailed failed) {
    const EditorCommand command = editorCommandFor(path);
#ifdef Q_OS_WIN
    // ShellExecute reports its failure at once; there is nothing to watch.
    (void)context;
    (void)failed;
    // The desktop's own choice for the file; Notepad when text files have none.
    const QString native = QDir::toNativeSeparators(path);
    if (shellOpener() ? shellOpener()(native) : shellOpen(native)) return true;
    if (starter()) return starter()(command.program, command.arguments);
    return startDetachedProcess(command.program, command.arguments);
#else
    if (starter()) return starter()(command.program, command.arguments);
    const pid_t pid = spawn(command.program, command.arguments);
    if (pid < 0) return false;
    watch(pid, context, std::move(failed));
    return true;
#endif
}

}  // namespace tarnwick::ui
