#pragma once
// The command line of tarnwick-probe, parsed apart from main() so that its
// rules can be tested.

#include <optional>
#include <string>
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

// The bound on a whole run that -t may set, in seconds.
inline constexpr double kMinTimeout = 0.1;
inline constexpr double kMaxTimeout = 3600;

struct ProbeArgs {
    std::optional<std::string> user;  // as given: DOMAIN\USER, user@domain or user
    bool passwordStdin = false;
    std::optional<std::string> authenticationFile;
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

// Splits DOMAIN\USER and user@domain; a bare name has no domain.
void splitUser(const std::string& given, std::string& domain, std::string& user);

// A value made safe for one tab-separated field and for a terminal: made
// valid UTF-8, then every C0 control (tabs and line ends included), DEL and
// C1 control becomes '?'.
[[nodiscard]] std::string field(const std::string& value);

// Whether a code point is a C0 control, DEL or a C1 control.
[[nodiscard]] constexpr bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The code points of valid UTF-8 text (repaired first where it is not),
// each with the bytes that encode it.
struct CodePoint {
    char32_t value;
    std::string bytes;
};
[[nodiscard]] std::vector<CodePoint> codePoints(const std::string& text);

}  // namespace tarnwick::cli
