#pragma once
// Opens a text file in the desktop's editor for text files and returns at
// once. The path goes to the new process as one argument, never through a
// shell, so spaces and shell characters in it are only characters.

#include <QString>
#include <QStringList>
#include <functional>

namespace tarnwick::ui {

// The program and arguments that open `path`: the desktop's opener on Linux,
// the system's text editor on Windows.
struct EditorCommand {
    QString program;
    QStringList arguments;
};
[[nodiscard]] EditorCommand editorCommandFor(const QString& path);

// Starts the editor on `path` without waiting. False when nothing could be
// started. Window thread.
[[nodiscard]] bool OpenInTextEditor(const QString& path);

// Starts program with arguments as a detached process; false when it could
// not be started. Tests replace it so that no editor opens; an empty
// function restores the real one.
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void setProcessStarter(ProcessStarter starter);

// The real starter (no shell, program looked up in PATH).
[[nodiscard]] bool startDetachedProcess(const QString& program, const QStringList& arguments);

}  // namespace tarnwick::ui
