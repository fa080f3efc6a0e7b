// The program: loads the main window and runs until it is closed.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/frm_m.h"
#include "inventory/image_list.h"
#include "platform/drivequery/process_guard.h"
#include "platform/smb/smb_drive_query.h"

namespace {

const char kUsage[] =
    "Usage: tarnwick [Qt options]\n"
    "Shows in one table how full the administrative drive shares (C$ ... Z$) of a\n"
    "list of Windows servers are.\n"
    "\n"
#ifdef Q_OS_WIN
    "The server list is %APPDATA%\\tarnwick\\Pelmox.txt when that file exists,\n"
    "otherwise Pelmox.txt in the program's folder.\n"
#else
    "The server list is $XDG_CONFIG_HOME/tarnwick/Pelmox.txt (~/.config/tarnwick/\n"
    "Pelmox.txt) when that file exists, otherwise Pelmox.txt in the program's folder.\n"
#endif
    "\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Qt's options are accepted, such as -platform NAME, -display DISPLAY, -style STYLE.\n"
    "The window needs a display; where there is none, run it under xvfb-run.\n";

const char kNoDisplay[] =
    "tarnwick: there is no display to show the window on. Start it from a desktop session "
    "(with DISPLAY or WAYLAND_DISPLAY set), or under xvfb-run where there is none.\n";

const char kDisplayFailed[] =
    "tarnwick: the display could not be opened to show the window on. Check DISPLAY or "
    "WAYLAND_DISPLAY, or start it under xvfb-run where there is no display.\n";

bool hasArg(int argc, char* argv[], const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Without a display of any kind Qt would abort with a hint about reinstalling.
bool displayPossible(int argc, char* argv[]) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // The desktop is the display there.
    (void)argc;
    (void)argv;
    return true;
#else
    for (const char* option : {"-platform", "--platform", "-display", "--display"})
        if (hasArg(argc, argv, option)) return true;
    if (envSet("QT_QPA_PLATFORM")) return true;
    return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
#endif
}

// A display that is named but cannot be opened ends in Qt's fatal message,
// after a warning that blames the platform plugin: say what happened first,
// then what Qt found out about the display, and end with status 1 rather
// than abort. What Qt says while the start succeeds is passed on as it came.
bool g_starting = false;
QtMessageHandler g_defaultHandler = nullptr;
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> g_held;

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_defaultHandler)
        g_defaultHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void startMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!g_starting) {
        passOn(type, context, message);
        return;
    }
    if (type != QtFatalMsg) {
        g_held.push_back({type, QByteArray(context.category ? context.category : ""), message});
        return;
    }
    std::fputs(kDisplayFailed, stderr);
    for (const HeldMessage& held : g_held) {
        // Plugin loading is not what failed.
        if (held.category.startsWith("qt.qpa.plugin")) continue;
        std::fprintf(stderr, "  %s\n", qPrintable(held.text));
    }
    std::fflush(stderr);
    std::_Exit(1);
}

void passOnHeldMessages() {
    for (const HeldMessage& held : g_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        passOn(held.type, context, held.text);
    }
    g_held.clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (hasArg(argc, argv, "--help") || hasArg(argc, argv, "-h")) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (hasArg(argc, argv, "--version")) {
        std::fputs("tarnwick " TARNWICK_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (!displayPossible(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    tarnwick::drivequery::guardProcess();
    g_defaultHandler = qInstallMessageHandler(startMessages);
    g_starting = true;
    QApplication app(argc, argv);
    g_starting = false;
    passOnHeldMessages();
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setWindowIcon(tarnwick::inventory::programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));

    tarnwick::app::frmM window;
    // The scans reach the servers through our SMB client; a server that wants
    // a logon is answered through the window's "Connect as" question.
    tarnwick::smb::SmbOptions smb;
    smb.credentials = window.credentialProvider();
    window.setDriveQueryFactory(std::make_shared<tarnwick::smb::SmbDriveQueryFactory>(smb));
    window.show();
    return app.exec();
}
