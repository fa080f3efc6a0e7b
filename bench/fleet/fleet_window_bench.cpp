// "Scan All" of the real main window, with the window's pool, over every
// server that TARNWICK_FARM describes: the window's side of the fleet figures.
#include <QApplication>
#include <cstdio>

#include "bench/scan/scan_bench.h"
#include "scan/engine_source.h"

using namespace tarnwick::bench;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::vector<BenchServer> servers = farmServers();
    const ScanFigures f =
        timeScanAll(servers, QStringLiteral("CDEFG"), tarnwick::scan::kDefaultProbePoolSize);
    printFigures("window, default pool", f);
    std::printf("window total ms: %.0f\n", f.totalMs);
    std::printf("window thread CPU ms: %.0f\n", f.windowCpuMs);
    return 0;
}
