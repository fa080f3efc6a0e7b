// Measures start-up with server lists of several sizes: from loading the main
// window until its table has been painted, and the memory the rows add.
// Each size runs in a fresh process so that one size's memory does not hide
// the next one's. Prints one line per size.
//
//   tarnwick_startup_bench [--grab FILE]       all sizes
//   tarnwick_startup_bench --rows N [--grab FILE]   one size, figures for the above

#include <malloc.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "app/frm_m.h"
#include "ui/message_box.h"

namespace {

constexpr int kSizes[] = {1000, 32767, 200000};

long residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Bytes the heap has handed out and not taken back.
long heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

bool writeList(const QString& folder, int rows) {
    QByteArray text;
    text.reserve(rows * 28);
    for (int i = 1; i <= rows; ++i) {
        text += "srv" + QByteArray::number(i).rightJustified(6, '0') + ",10." +
                QByteArray::number((i >> 16) & 255) + '.' + QByteArray::number((i >> 8) & 255) +
                '.' + QByteArray::number(i & 255) + "\r\n";
    }
    QFile f(folder + QStringLiteral("/Pelmox.txt"));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Waits for the first paint of the table's viewport.
class PaintWatch : public QObject {
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

struct Run {
    qint64 nanoseconds = 0;
    long addedResident = 0;
    long addedHeap = 0;
    int rows = 0;
};

Run startOnce(const QString& folder, const QString& grabTo) {
    const long before = residentBytes();
    const long heapBefore = heapBytes();
    QElapsedTimer clock;
    clock.start();
    tarnwick::app::frmM window(folder);
    PaintWatch watch;
    window.lsvM->viewport()->installEventFilter(&watch);
    window.show();
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Run run;
    run.nanoseconds = clock.nsecsElapsed();
    run.addedResident = residentBytes() - before;
    run.addedHeap = heapBytes() - heapBefore;
    run.rows = window.inventory().Count();
    if (!grabTo.isEmpty()) window.grab().save(grabTo);
    return run;
}

// Prints "rows nanoseconds addedResident addedHeap" for the parent to read.
int measure(int rows, const QString& grabTo) {
    QTemporaryDir warm, dir;
    if (!writeList(warm.path(), 1) || !writeList(dir.path(), rows)) return 2;
    // A first window loads fonts, styles and plugins.
    startOnce(warm.path(), QString());
    const Run run = startOnce(dir.path(), grabTo);
    std::printf("%d %lld %ld %ld\n", run.rows, static_cast<long long>(run.nanoseconds),
                run.addedResident, run.addedHeap);
    return run.rows == rows ? 0 : 1;
}

// Runs one size in a fresh process.
bool child(int rows, const QString& grabTo, Run& out) {
    QStringList args = {QStringLiteral("--rows"), QString::number(rows)};
    if (!grabTo.isEmpty()) args << QStringLiteral("--grab") << grabTo;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(), args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) return false;
    const QList<QByteArray> f = process.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 4) return false;
    out = {f[1].toLongLong(), f[2].toLong(), f[3].toLong(), f[0].toInt()};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tarnwick::ui::setMessageHandler(
        [](const tarnwick::ui::MessageRequest&) { return tarnwick::ui::MsgAnswer::Ok; });

    const QStringList args = QCoreApplication::arguments();
    const int grabAt = args.indexOf(QStringLiteral("--grab"));
    const QString grabTo = grabAt > 0 && grabAt + 1 < args.size() ? args[grabAt + 1] : QString();
    const int rowsAt = args.indexOf(QStringLiteral("--rows"));
    if (rowsAt > 0 && rowsAt + 1 < args.size()) return measure(args[rowsAt + 1].toInt(), grabTo);

    // The window with an empty list is the baseline that rows add to.
    Run base;
    if (!child(0, QString(), base)) return 1;
    std::printf("baseline (empty list): first painted table after %.1f ms\n",
                base.nanoseconds / 1e6);
    int failed = 0;
    for (int rows : kSizes) {
        Run run;
        if (!child(rows, rows == kSizes[0] ? grabTo : QString(), run)) {
            std::printf("%7d rows: failed\n", rows);
            ++failed;
            continue;
        }
        std::printf(
            "%7d rows: first painted table after %7.1f ms; beyond the baseline "
            "%6.1f bytes/row resident, %6.1f bytes/row heap\n",
            rows, run.nanoseconds / 1e6,
            static_cast<double>(run.addedResident - base.addedResident) / rows,
            static_cast<double>(run.addedHeap - base.addedHeap) / rows);
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
