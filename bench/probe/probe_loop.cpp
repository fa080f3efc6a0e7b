// Many probes in one process: CPU time per probed share and resident memory
// along the way, on one session and with a fresh service per five shares (as
// a scan makes one per server).
//   tarnwick-probe-loop HOST COUNT SHARE...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/smb/smb_client.h"
#include "platform/smb/smb_drive_query.h"
#include "platform/smb/tcp_transport.h"

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Phase {
    Phase(const char* n, long c) : name(n), count(c) {}
    const char* name;
    long count;
    double cpu = 0;
    double wall = 0;
    std::vector<std::pair<long, long>> rss;  // (probes done, KiB)
    long failures = 0;
};

void report(const Phase& p) {
    std::printf("%s: %ld probes, %ld failed, CPU %.1f us per share, wall %.1f us per share\n",
                p.name, p.count, p.failures, p.cpu / p.count * 1e6, p.wall / p.count * 1e6);
    std::printf("%s: resident memory (KiB) after", p.name);
    for (const auto& [done, kib] : p.rss) std::printf(" %ld:%ld", done, kib);
    std::printf("\n");
}

bool checkpoint(long done, long count) {
    return done == 100 || done == 1000 || done == count / 2 || done == count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tarnwick-probe-loop HOST COUNT SHARE...\n");
        return 2;
    }
    const std::string host = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    std::vector<std::string> paths;
    for (int i = 3; i < argc; ++i) paths.push_back("\\\\" + host + "\\" + argv[i]);
    namespace smb = tarnwick::smb;

    // One session for every probe.
    {
        Phase p("one session", count);
        auto transport = smb::TcpTransport::create();
        smb::SmbClient client(smb::SmbOptions{}, std::move(transport.value()));
        std::vector<smb::SharePath> parsed;
        for (const auto& s : paths) parsed.push_back(smb::parseSharePath(s).value());
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            if (!client.probe(parsed[static_cast<std::size_t>(i) % parsed.size()]).ok())
                ++p.failures;
            if (checkpoint(i + 1, count)) p.rss.emplace_back(i + 1, residentKiB());
        }
        p.cpu = cpuSeconds() - cpu0;
        p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        report(p);
    }

    // A new service (connection, logon, logoff) for every round of the shares.
    {
        Phase p("service per server", count);
        smb::SmbDriveQueryFactory factory{smb::SmbOptions{}};
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        long done = 0;
        while (done < count) {
            auto service = std::move(factory.create().value());
            for (std::size_t k = 0; k < paths.size() && done < count; ++k) {
                if (!service->GetDrive(paths[k]).ok()) ++p.failures;
                ++done;
                if (checkpoint(done, count)) p.rss.emplace_back(done, residentKiB());
            }
        }
        p.cpu = cpuSeconds() - cpu0;
        p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        report(p);
    }
    return 0;
}
