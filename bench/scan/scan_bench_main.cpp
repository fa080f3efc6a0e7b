// "Scan All" over 50 servers with 5 letters ticked: all answering, then with
// 5 of the 50 addresses listeners that never reply; probing on demand and
// with the default pool.
#include <QApplication>

#include "bench/scan/scan_bench.h"
#include "scan/engine_source.h"

using namespace tarnwick::bench;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<BenchServer> answering, silent;
    for (const BenchServer& s : farmServers()) (s.answers ? answering : silent).push_back(s);
    if (answering.size() < 50 || silent.size() < 5) {
        std::fprintf(stderr, "the farm needs 50 answering and 5 silent servers\n");
        return 2;
    }
    answering.resize(50);
    // 45 answering and 5 silent, the silent ones spread through the list.
    std::vector<BenchServer> mixed;
    for (int i = 0, s = 0; i < 50; ++i)
        mixed.push_back(i % 10 == 4 ? silent[static_cast<std::size_t>(s++)]
                                    : answering[static_cast<std::size_t>(i)]);

    const QString letters = QStringLiteral("CDEFG");
    for (int pool : {0, tarnwick::scan::kDefaultProbePoolSize}) {
        const ScanFigures all = timeScanAll(answering, letters, pool);
        printFigures("50 answering", all);
        const ScanFigures some = timeScanAll(mixed, letters, pool);
        printFigures("45 answering + 5 silent", some);
    }
    return 0;
}
