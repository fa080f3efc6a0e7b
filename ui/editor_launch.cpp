#include "ui/editor_launch.h"

#include <QDir>
#include <QProcess>

namespace tarnwick::ui {

namespace {
ProcessStarter& starter() {
    static ProcessStarter s;
    return s;
}
}  // namespace

EditorCommand editorCommandFor(const QString& path) {
#ifdef Q_OS_WIN
    return {QStringLiteral("notepad.exe"), {QDir::toNativeSeparators(path)}};
#else
    return {QStringLiteral("xdg-open"), {path}};
#endif
}

bool startDetachedProcess(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

void setProcessStarter(ProcessStarter s) { starter() = std::move(s); }

bool OpenInTextEditor(const QString& path) {
    const EditorCommand command = editorCommandFor(path);
    if (starter()) return starter()(command.program, command.arguments);
    return startDetachedProcess(command.program, command.arguments);
}

}  // namespace tarnwick::ui
