// Every output format of tarnwick-probe over the rows of a large list: CPU of
// each writer from the first row to its end, for servers that all answered
// and for servers that all failed (a site outage), beside the tab-separated
// writer's figure. No server is involved: the rows are made as the tool makes
// them from its answers.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "cli/report.h"
#include "cli/targets.h"
#include "platform/drivequery/drive_query.h"

namespace {

using namespace tarnwick;

// Keeps no byte, only their number and a hash (FNV-1a), so that two builds'
// output can be compared without being stored.
class CountingBuffer final : public std::streambuf {
  public:
    std::size_t bytes = 0;
    std::uint64_t hash = 14695981039346656037ull;

  protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) add(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) add(s[i]);
        return n;
    }

  private:
    void add(char c) {
        ++bytes;
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
};

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

drivequery::Result<drivequery::DriveInfo> answered(std::size_t server, int letter) {
    drivequery::DriveInfo d;
    const std::uint64_t total = 100ull << 30;
    d.totalSize = total;
    d.freeSpace = total / 100 * ((server * 7 + static_cast<std::size_t>(letter) * 13) % 100);
    d.fileSystem = std::string("NTFS");
    d.volumeName = std::string("DATA");
    d.shareName = std::string("\\\\share");
    return d;
}

struct Formats {
    const char* name;
    cli::Format format;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {10000, 40000, 80000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    const std::vector<int> letters = {0, 1, 2, 3, 4};  // C to G
    const Formats formats[] = {{"tsv", cli::Format::Tsv},
                               {"csv", cli::Format::Csv},
                               {"json", cli::Format::Json},
                               {"nagios", cli::Format::Nagios},
                               {"prometheus", cli::Format::Prometheus}};
    cli::Thresholds thresholds;
    thresholds.warning = cli::parseThreshold("15%");
    thresholds.critical = cli::parseThreshold("5%");

    std::printf("servers  rows     kind       format      CPU s   x tsv  output\n");
    for (const std::size_t n : sizes) {
        std::vector<cli::ListEntry> entries;
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string address = "10." + std::to_string(i / 65536 % 256) + "." +
                                        std::to_string(i / 256 % 256) + "." +
                                        std::to_string(i % 256);
            entries.push_back(cli::ListEntry{"srv" + std::to_string(i), address});
        }
        const cli::Plan plan = cli::planList(entries, letters);
        for (const bool failing : {false, true}) {
            std::vector<cli::Row> rows;
            rows.reserve(plan.targets.size());
            for (std::size_t t = 0; t < plan.targets.size(); ++t) {
                const cli::Target& target = plan.targets[t];
                const auto answer =
                    failing ? drivequery::Result<drivequery::DriveInfo>(
                                  drivequery::makeError(drivequery::kPathNotFound))
                            : answered(target.group, static_cast<int>(t % letters.size()));
                cli::Row row = cli::makeRow(target, answer);
                row.seconds = 0.001;
                if (!row.error)
                    row.state = thresholds.judge(row.freeBytes, row.totalBytes, row.fileSystem);
                rows.push_back(std::move(row));
            }
            double tsv = 0;
            for (const Formats& f : formats) {
                CountingBuffer sink;
                std::ostream out(&sink);
                const double start = cpuSeconds();
                auto writer = cli::makeWriter(f.format, out, thresholds);
                writer->begin();
                for (const cli::Row& r : rows) writer->row(r);
                writer->end();
                const double took = cpuSeconds() - start;
                if (f.format == cli::Format::Tsv) tsv = took;
                std::printf("%-8zu %-8zu %-10s %-11s %7.3f %7.1f  %zu bytes, hash %016llx\n", n,
                            rows.size(), failing ? "failing" : "answering", f.name, took,
                            tsv > 0 ? took / tsv : 0.0, sink.bytes,
                            static_cast<unsigned long long>(sink.hash));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
