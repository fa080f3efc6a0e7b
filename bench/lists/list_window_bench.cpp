// One start of the main window on one list file, offscreen: prints the rows
// the table got, the first message box, and the process's peak memory.
// bench/lists/run starts it once per list, so that each peak is its own.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/frm_m.h"
#include "ui/message_box.h"

namespace {

long peakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick_list_window_bench LIST\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!folder.isValid() ||
        !QFile::link(QFile::decodeName(argv[1]), folder.filePath("Pelmox.txt"))) {
        std::fprintf(stderr, "cannot make the program folder\n");
        return 1;
    }
    QString box;
    tarnwick::ui::setMessageHandler([&](const tarnwick::ui::MessageRequest& r) {
        if (box.isEmpty()) box = r.text.section(QLatin1Char('\n'), -1);
        return tarnwick::ui::MsgAnswer::Ok;
    });
    const long before = peakKb();
    int rows = 0;
    {
        tarnwick::app::frmM window(folder.path());
        window.show();
        QApplication::processEvents();
        rows = window.inventory().Count();
    }
    std::printf("rows %d  peak %.1f MB (%.1f MB at start)  box: %s\n", rows, peakKb() / 1024.0,
                before / 1024.0, box.isEmpty() ? "none" : box.toUtf8().constData());
    return 0;
}
