// Concurrent probing against a farm on loopback. With --mixed: every address
// of the farm (some of them listeners that never reply) scanned with the
// default pool and with a pool of one, side by side, plus the answering ones
// alone with a pool of one, which gives the sum of the answering probes.
// With --many: every answering address, default pool, time per share.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "bench/scan/scan_bench.h"
#include "platform/smb/smb_drive_query.h"
#include "scan/engine_source.h"

using namespace tarnwick::bench;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const bool mixed = argc > 1 && std::strcmp(argv[1], "--mixed") == 0;
    const QString letters = QStringLiteral("CDEFG");
    const int pool = tarnwick::scan::kDefaultProbePoolSize;

    std::vector<BenchServer> all = farmServers();
    // Spread the silent listeners evenly through the list.
    std::vector<BenchServer> answering, silent, list;
    for (const BenchServer& s : all) (s.answers ? answering : silent).push_back(s);
    if (answering.empty()) {
        std::fprintf(stderr, "the farm has no answering server\n");
        return 2;
    }
    const std::size_t every = silent.empty() ? 0 : all.size() / silent.size();
    for (std::size_t i = 0, a = 0, z = 0; i < all.size(); ++i) {
        if (every && z < silent.size() && i % every == every / 2)
            list.push_back(silent[z++]);
        else if (a < answering.size())
            list.push_back(answering[a++]);
        else
            list.push_back(silent[z++]);
    }

    if (!mixed) {
        printFigures("answering addresses", timeScanAll(answering, letters, pool));
        return 0;
    }
    const double replyTimeoutMs =
        static_cast<double>(tarnwick::smb::SmbOptions{}.replyTimeout.count());
    const ScanFigures wide = timeScanAll(list, letters, pool);
    printFigures("default pool", wide);
    const ScanFigures one = timeScanAll(list, letters, 1);
    printFigures("pool of one", one);
    const ScanFigures answeringOne = timeScanAll(answering, letters, 1);
    printFigures("answering only, pool of one", answeringOne);

    const double bound = 2 * replyTimeoutMs + answeringOne.totalMs / pool;
    std::printf("ratio pool of one / default pool: %.1f (target at least 10)\n",
                one.totalMs / wide.totalMs);
    std::printf(
        "default pool total %.0f ms against 2 x reply timeout (%.0f ms) + sum of answering probes"
        " (%.0f ms) / %d = %.0f ms: %s\n",
        wide.totalMs, replyTimeoutMs, answeringOne.totalMs, pool, bound,
        wide.totalMs < bound ? "met" : "NOT met");
    return 0;
}
