#pragma once
// The command line of tarnwick-probe, parsed apart from main() so that its
// rules can be tested.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/thresholds.h"

namespace tarnwick::cli {

enum class Format { Tsv, Csv, Json, Nagios, Prometheus };
enum class KerberosMode { Auto, Yes, No };

// The servers probed at once unless --jobs says otherwise. Measured: behind 25 ms of
// delay each way 128 takes half the time of 32 and is within a fifth of a second of 256;
// on a LAN it costs about a tenth more than 32, and it stays well inside 1,024 descriptors.
inline constexpr int kDefaultJobs = 128;
inline constexpr int kMaxJobs = 1024;

// The servers the exporter (--listen) probes at once unless --jobs says
// otherwise. Measured (3 minutes of a real Prometheus scraping 200 servers and
// 120 silent ones every 15 s, timeout 10 s): with 32 the silent servers held
// every worker and scrapes waited out their whole budget (the longest 9.1 s),
// with 128 none waited (the longest 5.2 s, a silent server's own reply timeout)
// for 2 MiB less resident and 140 descriptors; 256 gained nothing more.
inline constexpr int kDefaultListenJobs = kDefaultJobs;  // the help says so
// The port the exporter listens on unless --listen names another: outside
// the range Prometheus hands out to exporters, so it takes no one's.
inline constexpr int kDefaultListenPort = 29445;

// The bound on a whole run that -t may set, in seconds; with --listen, on
// each probe.
inline constexpr double kMinTimeout = 0.1;
inline constexpr double kMaxTimeout = 3600;

// Where the exporter listens: an empty address is every address.
struct ListenAddress {
    std::string address;
    int port = kDefaultListenPort;
};

// The letters probed unless --letters says otherwise, by every mode.
inline constexpr const char* kDefaultLetters = "C-Z";

struct ProbeArgs {
    std::optional<std::string> user;  // as given: DOMAIN\USER, user@domain or user
    bool passwordStdin = false;
    std::optional<std::string> authenticationFile;
    std::optional<std::string> authMap;  // --auth-map FILE: credentials per server
    bool verbose = false;
    std::optional<std::string> list;  // --list FILE
    std::vector<std::string> hosts;   // -H HOST, each probed for the letters
    std::vector<int> letters;         // 0 = C ... 23 = Z, ascending; --list and -H only
    int jobs = kDefaultJobs;
    Format format = Format::Tsv;
    std::optional<std::string> output;     // --output FILE
    std::optional<double> timeoutSeconds;  // the whole run's bound
    KerberosMode kerberos = KerberosMode::Auto;
    Thresholds thresholds;
    std::vector<std::string> paths;  // as given, in every accepted form
    // --listen: the tool is a Prometheus exporter for the servers of --list.
    std::optional<ListenAddress> listen;
    std::optional<std::string> webConfig;  // --web-config FILE, with --listen
};

struct ParsedArgs {
    std::optional<ProbeArgs> args;  // nullopt: a usage error, or --help / --version
    std::string error;              // what was wrong
    bool help = false;
    bool version = false;
    bool nagios = false;  // --format nagios was seen: usage errors exit 3 then
};

[[nodiscard]] ParsedArgs parseArgs(const std::vector<std::string>& argv);
[[nodiscard]] std::string usageText();

// "C-G", "CDEFG", "c-e,x"; letters C to Z only. nullopt for anything else.
[[nodiscard]] std::optional<std::vector<int>> parseLetters(const std::string& text);

// "PORT", ":PORT", "ADDRESS:PORT", "[IPv6]:PORT", or "ADDRESS" and "[IPv6]"
// with the default port; nullopt for anything else.
[[nodiscard]] std::optional<ListenAddress> parseListenAddress(const std::string& text);

// Splits DOMAIN\USER and user@domain; a bare name has no domain.
void splitUser(const std::string& given, std::string& domain, std::string& user);

// A value made safe for one tab-separated field and for a terminal: made
// valid UTF-8, then every C0 control (tabs and line ends included), DEL and
// C1 control becomes '?'.
[[nodiscard]] std::string field(const std::string& value);

// Whether a code point is a C0 control, DEL or a C1 control.
[[nodiscard]] constexpr bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether every byte is printable ASCII (0x20 to 0x7E): text that needs no
// repair and holds no control.
[[nodiscard]] bool printableAscii(std::string_view text);

// The code points of valid UTF-8 text (repaired first where it is not),
// each with the bytes that encode it.
struct CodePoint {
    char32_t value;
    std::string bytes;
};
[[nodiscard]] std::vector<CodePoint> codePoints(const std::string& text);

}  // namespace tarnwick::cli
