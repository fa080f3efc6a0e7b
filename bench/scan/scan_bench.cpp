#include "bench/scan/scan_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/frm_m.h"
#include "inventory/inventory_model.h"
#include "platform/smb/smb_drive_query.h"
#include "tests/support/farm_description.h"
#include "ui/message_box.h"

namespace tarnwick::bench {

std::vector<BenchServer> farmServers() {
    const ::tarnwick::testing_support::FarmDescription farm =
        ::tarnwick::testing_support::readFarmDescription();
    if (!farm.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(farm.error));
        std::exit(2);
    }
    const QJsonObject& servers = farm.servers;
    std::vector<BenchServer> out;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        const QJsonObject s = it.value().toObject();
        const QString kind = s["kind"].toString();
        if (kind != QLatin1String("smb") && kind != QLatin1String("silent")) continue;
        out.push_back({it.key(), s["host"].toString(), kind == QLatin1String("smb")});
    }
    std::sort(out.begin(), out.end(),
              [](const BenchServer& a, const BenchServer& b) { return a.name < b.name; });
    return out;
}

namespace {

// Resets the kernel's peak-RSS mark so that each run reports its own.
void resetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double peakRssMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
    return 0;
}

}  // namespace

ScanFigures timeScanAll(const std::vector<BenchServer>& servers, const QString& letters, int pool) {
    ScanFigures fig;
    fig.servers = static_cast<int>(servers.size());
    fig.pool = pool;
    QTemporaryDir dir;
    {
        QFile list(dir.filePath(QStringLiteral("Pelmox.txt")));
        if (!list.open(QIODevice::WriteOnly)) std::exit(2);
        for (const BenchServer& s : servers) {
            list.write((s.name + QLatin1Char(',') + s.host + QLatin1Char('\n')).toUtf8());
            if (!s.answers) ++fig.silent;
        }
    }

    app::frmM window(dir.path());
    smb::SmbOptions options;
    options.credentials = window.credentialProvider();
    options.kerberos = false;
    window.setDriveQueryFactory(std::make_shared<smb::SmbDriveQueryFactory>(options));
    window.setScanPoolSize(pool);
    for (int k = 0; k < 24; ++k) {
        QListWidget* l = k < 12 ? window.lstDrive1 : window.lstDrive2;
        QListWidgetItem* item = l->item(k < 12 ? k : k - 12);
        item->setCheckState(letters.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
    window.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    qint64 finishedAt = -1;
    double cpuAtStart = 0;
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        if (r.text == QLatin1String("completed.")) {
            finishedAt = clock.nsecsElapsed();
            fig.windowCpuMs = threadCpuMs() - cpuAtStart;
        } else {
            ++fig.errorBoxes;
        }
        return r.buttons == ui::MsgButtons::YesNo ? ui::MsgAnswer::No : ui::MsgAnswer::Ok;
    });

    // A 5 ms tick: any longer stretch between two ticks is time the window
    // thread spent without handling events.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QElapsedTimer sinceTick;
    qint64 longestNs = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestNs = std::max(longestNs, sinceTick.nsecsElapsed() - 5'000'000);
        sinceTick.restart();
    });

    resetPeakRss();
    sinceTick.start();
    tick.start();
    clock.start();
    cpuAtStart = threadCpuMs();
    window.btnRefresAll->click();
    tick.stop();
    ui::setMessageHandler(nullptr);

    fig.totalMs = static_cast<double>(finishedAt < 0 ? clock.nsecsElapsed() : finishedAt) / 1e6;
    fig.longestBlockMs = static_cast<double>(std::max<qint64>(longestNs, 0)) / 1e6;
    fig.peakRssMb = peakRssMb();
    const inventory::InventoryModel& model = window.inventory();
    for (int i = 1; i <= model.Count(); ++i)
        if (model.IconKey(i) == inventory::kKeyDrive) ++fig.driveRows;
    return fig;
}

void printFigures(const char* label, const ScanFigures& f) {
    std::printf(
        "%-28s %4d servers (%2d silent), pool %3d: %9.1f ms to \"completed.\", %5d drive rows"
        " (%.2f ms a share), %d error boxes, window thread blocked at most %.1f ms, peak RSS"
        " %.1f MB, window thread CPU %.0f ms\n",
        label, f.servers, f.silent, f.pool, f.totalMs, f.driveRows,
        f.driveRows ? f.totalMs / f.driveRows : 0.0, f.errorBoxes, f.longestBlockMs, f.peakRssMb,
        f.windowCpuMs);
    std::fflush(stdout);
}

}  // namespace tarnwick::bench
