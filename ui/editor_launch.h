#pragma once
// Opens a text file in the desktop's editor for text files and returns at
// once. The path goes to the new process as one argument, never through a
// shell, so spaces and shell characters in it are only characters.

#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace tarnwick::ui {

// The program and arguments that open `path`: the desktop's opener on Linux,
// the system's text editor on Windows.
struct EditorCommand {
    QString program;
    QStringList arguments;
};
[[nodiscard]] EditorCommand editorCommandFor(const QString& path);

// Why the opener could not open the file, for a message.
using OpenerFailed = std::function<void(const QString& reason)>;

// Starts the editor on `path` without waiting (on Windows, the desktop's
// choice for the file first, see setShellOpener). False when nothing could be
// started. When the opener starts and then reports that it failed (a
// non-zero exit status), `failed` runs later on the window thread with the
// reason, unless `context` is gone by then. Window thread.
[[nodiscard]] bool OpenInTextEditor(const QString& path, QObject* context = nullptr,
                                    OpenerFailed failed = {});

// The reason an opener that ended with `exitStatus` gives (xdg-open's
// statuses 1 to 4 by name), or with `signal` when it was killed.
[[nodiscard]] QString openerExitReason(int exitStatus);
[[nodiscard]] QString openerSignalReason(int signal);

// Starts program with arguments as a detached process; false when it could
// not be started. Tests replace it so that no editor opens; an empty
// function restores the real one (which watches the opener's exit).
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void setProcessStarter(ProcessStarter starter);

// The real starter (no shell, program looked up in PATH).
[[nodiscard]] bool startDetachedProcess(const QString& program, const QStringList& arguments);

#ifdef Q_OS_WIN
// Windows opens the file with the desktop's own choice for it (ShellExecute's
// "open" on the path in native form) and starts the editor command only when
// that fails. Tests replace the opener so that nothing opens; an empty
// function restores the real one.
using ShellOpener = std::function<bool(const QString& nativePath)>;
void setShellOpener(ShellOpener opener);

// The real opener: false when the desktop could not open the file.
[[nodiscard]] bool shellOpen(const QString& nativePath);
#endif

}  // namespace tarnwick::ui
