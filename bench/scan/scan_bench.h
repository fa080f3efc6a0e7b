#pragma once
// Times "Scan All" on the real main window against servers on loopback: from
// the click to "completed.", how long the window thread was ever kept from
// handling events, and the process's peak memory. Shared by the scan and the
// pool benchmarks.

#include <QString>
#include <QStringList>
#include <vector>

namespace tarnwick::bench {

// One server for the list file: its name and its host (an address or address:port).
struct BenchServer {
    QString name;
    QString host;
    bool answers = true;  // false: a listener that never replies
};

// The farm that TARNWICK_FARM describes: every smb and silent endpoint,
// ordered by name. Exits with a message when there is none.
[[nodiscard]] std::vector<BenchServer> farmServers();

struct ScanFigures {
    int servers = 0;
    int silent = 0;
    int pool = 0;
    double totalMs = 0;
    int driveRows = 0;
    int errorBoxes = 0;
    double longestBlockMs = 0;  // longest stretch without handling events
    double peakRssMb = 0;       // of this process, during the run
    double windowCpuMs = 0;     // CPU time of the window thread, click to "completed."
};

// One "Scan All" over servers with the given letters ticked, pool servers at once
// (0 probes each share when the scan reaches it). Every box is answered at once.
[[nodiscard]] ScanFigures timeScanAll(const std::vector<BenchServer>& servers,
                                      const QString& letters, int pool);

// "pool 32: 1234 ms, 225 drive rows (5.48 ms a share), ..." on standard output.
void printFigures(const char* label, const ScanFigures& f);

}  // namespace tarnwick::bench
