#pragma once
// tarnwick-probe --listen: a Prometheus exporter for servers that run no
// agent. Prometheus names a server of the list in each scrape
// (/probe?target=NAME), the exporter probes its drive shares and answers in
// the text exposition format; /metrics has the exporter's own series.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/probe_cli.h"
#include "cli/targets.h"

namespace tarnwick::cli::exporter {

// Without a scrape timeout header or -t, as Prometheus' own default.
inline constexpr double kDefaultBudgetSeconds = 10.0;

// How long a scrape may probe: the scrape's timeout header less a margin
// that leaves room to answer, capped by -t; the cap alone without a header.
[[nodiscard]] std::chrono::milliseconds scrapeBudget(const char* timeoutHeader,
                                                     std::optional<double> cap);

// The list entry a scrape names, by its name or by its address as written
// (host names and addresses in either case); nullptr when none.
[[nodiscard]] const ListEntry* findEntry(const std::vector<ListEntry>& entries,
                                         const std::string& target);

// Runs the exporter that a.listen asks for until SIGTERM or SIGINT; the exit
// status.
int run(const ProbeArgs& a);

}  // namespace tarnwick::cli::exporter
