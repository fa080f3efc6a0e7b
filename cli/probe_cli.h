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

// The servers probed at once unless --jobs says otherwise: the window's pool.
inline constexpr int kDefaultJobs = 32;
inline constexpr int kMaxJobs = 1024;

struct ProbeArgs {
    std::optional<std::string> user;  // as given: DOMAIN\USER, user@domain or user
    bool passwordStdin = false;
    std::optional<std::string> authenticationFile;
    bool verbose = false;
    std::optional<std::string> list;  // --list FILE
    std::vector<int> letters;         // 0 = C ... 23 = Z, ascending; --list only
    int jobs = kDefaultJobs;
    Format format = Format::Tsv;
    std::optional<std::string> output;  // --output FILE
    std::optional<double> timeoutSeconds;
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
[[nodiscard]] const char* usageText();

// "C-G", "CDEFG", "c-e,x"; letters C to Z only. nullopt for anything else.
[[nodiscard]] std::optional<std::vector<int>> parseLetters(const std::string& text);

// Splits DOMAIN\USER and user@domain; a bare name has no domain.
void splitUser(const std::string& given, std::string& domain, std::string& user);

// A value made safe for one tab-separated field: control characters
// (tabs and line ends included) become '?'.
[[nodiscard]] std::string field(const std::string& value);

}  // namespace tarnwick::cli
