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

#include "cli/targets.h"

namespace tarnwick::cli::exporter {

// The port the exporter listens on unless --listen names another: outside
// the range Prometheus hands out to exporters, so it takes no one's.
inline constexpr int kDefaultPort = 29445;
// Without a scrape timeout header or -t, as Prometheus' own default.
inline constexpr double kDefaultBudgetSeconds = 10.0;

struct ListenArgs {
    std::string address;  // empty: every address
    int port = kDefaultPort;
    std::string list;
    std::vector<int> letters;  // 0 = C ... 23 = Z
    std::optional<std::string> authenticationFile;
    std::optional<std::string> user;
    std::optional<std::string> webConfig;
    int jobs = 32;
    std::optional<double> timeoutSeconds;
    enum class Kerberos { Auto, Yes, No } kerberos = Kerberos::Auto;
    bool verbose = false;
};

// Whether the command line asks for the exporter (it has --listen).
[[nodiscard]] bool wanted(const std::vector<std::string>& argv);

// nullopt with error set on a usage error.
[[nodiscard]] std::optional<ListenArgs> parseListenArgs(const std::vector<std::string>& argv,
                                                        std::string& error);

// "PORT", ":PORT", "ADDRESS:PORT", "[IPv6]:PORT", or "ADDRESS" and "[IPv6]"
// with the default port. false for anything else.
[[nodiscard]] bool parseListenAddress(const std::string& text, std::string& address, int& port);

// How long a scrape may probe: the scrape's timeout header less a margin
// that leaves room to answer, capped by -t; the cap alone without a header.
[[nodiscard]] std::chrono::milliseconds scrapeBudget(const char* timeoutHeader,
                                                     std::optional<double> cap);

// The list entry a scrape names, by its name or by its address as written
// (host names and addresses in either case); nullptr when none.
[[nodiscard]] const ListEntry* findEntry(const std::vector<ListEntry>& entries,
                                         const std::string& target);

// Runs the exporter until SIGTERM or SIGINT; the exit status.
int run(const std::vector<std::string>& argv);

}  // namespace tarnwick::cli::exporter
