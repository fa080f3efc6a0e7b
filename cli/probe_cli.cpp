#include "cli/probe_cli.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "cli/numbers.h"
#include "cli/report.h"
#include "serverlist/list_text.h"

namespace tarnwick::cli {

std::string usageText() {
    return std::string(
               "usage: tarnwick-probe [OPTION]... PATH...\n"
               "       tarnwick-probe [OPTION]... -H HOST [-H HOST]... [--letters LETTERS]\n"
               "       tarnwick-probe [OPTION]... --list FILE [--letters LETTERS]\n"
               "       tarnwick-probe --listen [ADDRESS:]PORT --list FILE [OPTION]...\n"
               "Prints how full each drive share is: free and total bytes, file system,\n"
               "volume label and share name.\n"
               "\n"
               "  PATH  \\\\host\\C$, //host/C$, smb://host[:port]/C$; host is a name, an IPv4\n"
               "        address, name:port, [IPv6] or [IPv6]:port (port 445 by default)\n"
               "  -H, --host HOST      a server to probe for the letters (default C-Z);\n"
               "                       repeat it for more servers\n"
               "  --list FILE          the servers of a server list (name or name,address a line)\n"
               "  --letters LETTERS    drive letters of each server: C-Z, CDEFG, C-E,X\n"
               "                       (default C-Z); a letter with no share is no failure\n"
               "                       and is left out\n"
               "  --jobs N             servers probed at once (default ") +
           std::to_string(kDefaultJobs) + ", with --listen too)\n" +
           "  --format FORMAT      tsv (default), csv, json (one object a line), nagios,\n"
           "                       prometheus (node_exporter textfile collector)\n"
           "  --output FILE        write to FILE, replaced whole once everything is known\n"
           "  -w, --warning T, -c, --critical T\n"
           "                       a drive is WARNING or CRITICAL when its free space is\n"
           "                       below T: a percentage (15%) or megabytes (500MB, 2GB)\n"
           "  --ignore-fs LIST     file systems never judged (default CDFS; none for none)\n"
           "  --state-unreachable STATE, --state-refused STATE, --state-timeout STATE\n"
           "                       the state (OK, WARNING, CRITICAL, UNKNOWN) of a path\n"
           "                       whose server cannot be reached (refused, no route, no\n"
           "                       such name), refused the logon or the access, or gave\n"
           "                       no answer in time; CRITICAL unless given\n"
           "  -t, --timeout SECONDS\n"
           "                       bound for the whole run (each step also gives up after\n"
           "                       3 s to connect and 5 s for a reply); at the bound every\n"
           "                       path not yet answered is \"75 ... (no reply in time)\"\n"
           "  --kerberos MODE      auto (default): a ticket when one can be had, then the\n"
           "                       rest; yes: a ticket or nothing; no: never a ticket\n"
           "  --use-kerberos MODE  the same as smbclient names it: desired, required, off\n"
           "  -U, --user DOMAIN\\USER\n"
           "                       logon user (also user@domain)\n"
           "  --password-stdin     read the password from the first line of standard input\n"
           "  -A, --authentication-file FILE\n"
           "                       username=, password= and domain= lines; the file must\n"
#ifdef _WIN32
           "                       be the user's, and its access list let no one but its\n"
           "                       owner, Administrators and SYSTEM read or change it\n"
#else
           "                       be root's or the user's, and readable by its group at\n"
           "                       most (mode 0600 or 0640)\n"
#endif
           "  --auth-map FILE      each server's credentials by pattern: lines of a pattern\n"
           "                       (* and ?, matched against the list's name and the\n"
           "                       host) and an authentication file or the word kerberos;\n"
           "                       the first match wins, a server matching none gets the\n"
           "                       command line's, # starts a comment\n"
           "  -v, --verbose        report each server's logon on standard error\n"
           "  --listen [ADDRESS:]PORT\n"
           "                       a Prometheus exporter for the servers of --list: each\n"
           "                       scrape of /probe?target=NAME probes one of them, each\n"
           "                       probe within -t; an address alone takes port " +
           std::to_string(kDefaultListenPort) +
           "\n"
           "  --web-config FILE    with --listen: TLS and basic authentication\n"
           "  -V, --version, -h, --help\n"
           "An empty value (--ignore-fs '') is the same as leaving the option out,\n"
           "except for --listen and --web-config, which refuse it.\n"
           "\n"
           "Logons, per server, in this order: a Kerberos ticket from the ticket cache\n"
           "(host names only, not addresses); the user given, when there is one; otherwise\n"
           "guest, then anonymous; last, a user and password asked on the terminal, once.\n"
           "A password is never taken as an argument.\n"
           "\n"
           "Columns (tsv): Path FreeBytes TotalBytes FileSystem VolumeLabel ShareName Error,\n"
           "and State when a threshold is given. csv (RFC 4180) and json carry path, server,\n"
           "host, letter, free_bytes, total_bytes, file_system, volume_label, share_name,\n"
           "error_number, error (and state). Lines come in the order of the paths, or of\n"
           "the list and each server's letters. Error is a number and its description;\n"
           "76 means the share or the server was not found, and a server nothing answers\n"
           "at says why in brackets (connection refused, no route to the host, no such\n"
           "name, no answer in time). With --list or -H a server that failed as a whole\n"
           "is one line, \\\\host.\n"
           "\n"
           "Exit status: 0 every path answered (with --list or -H, a letter that has no\n"
           "share does not count), 1 some path failed, 2 usage error, 3 the output could\n"
           "not be written. With --format nagios: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN\n"
           "(UNKNOWN for a usage error or output that could not be written; a server that\n"
           "cannot be reached or read is CRITICAL unless a --state- option says otherwise).\n";
}

std::optional<std::vector<int>> parseLetters(const std::string& text) {
    bool want[24] = {};
    bool any = false;
    std::size_t i = 0;
    const auto letterAt = [&](std::size_t k) -> int {
        if (k >= text.size()) return -1;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
        return c >= 'C' && c <= 'Z' ? c - 'C' : -1;
    };
    while (i < text.size()) {
        if (text[i] == ',') {
            ++i;
            continue;
        }
        const int first = letterAt(i);
        if (first < 0) return std::nullopt;
        int last = first;
        if (i + 1 < text.size() && text[i + 1] == '-') {
            last = letterAt(i + 2);
            if (last < first) return std::nullopt;
            i += 3;
        } else {
            ++i;
        }
        for (int l = first; l <= last; ++l) want[l] = true;
        any = true;
    }
    if (!any) return std::nullopt;
    std::vector<int> out;
    for (int l = 0; l < 24; ++l) {
        if (want[l]) out.push_back(l);
    }
    return out;
}

namespace {

// Option keys without a short form.
enum LongOnly : int {
    kPasswordStdin = 256,
    kPassword,
    kList,
    kLetters,
    kJobs,
    kFormat,
    kOutput,
    kKerberos,
    kUseKerberos,
    kIgnoreFs,
    kListen,
    kWebConfig,
    kStateUnreachable,
    kStateRefused,
    kStateTimeout,
    kAuthMap,
};

// Short forms as the monitoring plugins' guidelines and smbclient give them.
constexpr const char* kShort = ":hVvH:w:c:t:U:A:";

const option kLong[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},
    {"host", required_argument, nullptr, 'H'},
    {"warning", required_argument, nullptr, 'w'},
    {"critical", required_argument, nullptr, 'c'},
    {"timeout", required_argument, nullptr, 't'},
    {"user", required_argument, nullptr, 'U'},
    {"authentication-file", required_argument, nullptr, 'A'},
    {"password-stdin", no_argument, nullptr, kPasswordStdin},
    {"password", optional_argument, nullptr, kPassword},
    {"list", required_argument, nullptr, kList},
    {"letters", required_argument, nullptr, kLetters},
    {"jobs", required_argument, nullptr, kJobs},
    {"format", required_argument, nullptr, kFormat},
    {"output", required_argument, nullptr, kOutput},
    {"kerberos", required_argument, nullptr, kKerberos},
    {"use-kerberos", required_argument, nullptr, kUseKerberos},
    {"ignore-fs", required_argument, nullptr, kIgnoreFs},
    {"listen", required_argument, nullptr, kListen},
    {"web-config", required_argument, nullptr, kWebConfig},
    {"state-unreachable", required_argument, nullptr, kStateUnreachable},
    {"state-refused", required_argument, nullptr, kStateRefused},
    {"state-timeout", required_argument, nullptr, kStateTimeout},
    {"auth-map", required_argument, nullptr, kAuthMap},
    {nullptr, 0, nullptr, 0},
};

// The option's name as the user wrote it, for messages.
std::string optionName(int key) {
    for (const option& o : kLong) {
        if (o.name != nullptr && o.val == key) {
            std::string name = std::string("--") + o.name;
            if (key < 256) name = std::string("-") + static_cast<char>(key) + ", " + name;
            return name;
        }
    }
    return "-" + std::string(1, static_cast<char>(key));
}

// --kerberos as ours names the modes (auto, yes, no), or --use-kerberos as
// smbclient does (desired, required, off).
std::optional<KerberosMode> kerberosNamed(const std::string& name, bool ours) {
    if (name == (ours ? "auto" : "desired")) return KerberosMode::Auto;
    if (name == (ours ? "yes" : "required")) return KerberosMode::Yes;
    if (name == (ours ? "no" : "off")) return KerberosMode::No;
    return std::nullopt;
}

// "CDFS,FAT" onto names; empty items are none.
void appendNames(const std::string& list, std::vector<std::string>& names) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
}

struct Pending {
    std::optional<std::string> letters;
    std::set<int> given;         // the options given a value
    bool ignoreFsGiven = false;  // the first --ignore-fs replaces the default
};

// One option and its value into a; an empty value means the option is not
// given (an unset custom variable in a monitor's command line), so a is left
// as it was. error names what was wrong.
void applyOption(int key, const std::string& value, ProbeArgs& a, Pending& p, ParsedArgs& out) {
    std::string& error = out.error;
    if (value.empty()) {
        // Left out, these would turn an exporter into a single run or take
        // away the authentication it was meant to have.
        if (key == kListen || key == kWebConfig) error = optionName(key) + " needs a value";
        return;
    }
    p.given.insert(key);
    switch (key) {
        case kListen:
            if (auto where = parseListenAddress(value))
                a.listen = std::move(*where);
            else
                error = "--listen takes [ADDRESS:]PORT";
            break;
        case kWebConfig:
            a.webConfig = value;
            break;
        case 'H':
            a.hosts.push_back(value);
            break;
        case 'U':
            if (value.find('%') != std::string::npos) {
                error = "a password is never taken as an argument; use --password-stdin or -A";
                break;
            }
            a.user = value;
            break;
        case 'A':
            a.authenticationFile = value;
            break;
        case kAuthMap:
            a.authMap = value;
            break;
        case kList:
            a.list = value;
            break;
        case kOutput:
            a.output = value;
            break;
        case kLetters:
            if (!parseLetters(value))
                error = "--letters takes letters C to Z, as C-Z or CDEFG";
            else
                p.letters = value;
            break;
        case kJobs:
            if (auto n = parseWholeNumber(value, 1, kMaxJobs))
                a.jobs = static_cast<int>(*n);
            else
                error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs);
            break;
        case 't':
            if (auto t = parseDecimalNumber(value, kMinTimeout, kMaxTimeout))
                a.timeoutSeconds = *t;
            else
                error = "-t, --timeout takes seconds (as 30 or 2.5) from 0.1 to 3600";
            break;
        case kFormat:
            if (auto f = formatNamed(value))
                a.format = *f;
            else
                error = "--format takes " + formatNames();
            break;
        case kKerberos:
        case kUseKerberos:
            if (auto k = kerberosNamed(value, key == kKerberos))
                a.kerberos = *k;
            else
                error = key == kKerberos ? "--kerberos takes yes, no or auto"
                                         : "--use-kerberos takes desired, required or off";
            break;
        case 'w':
        case 'c': {
            auto t = parseThreshold(value);
            if (!t)
                error = optionName(key) + " takes a percentage (15%) or megabytes (500MB)";
            else
                (key == 'w' ? a.thresholds.warning : a.thresholds.critical) = t;
            break;
        }
        case kStateUnreachable:
        case kStateRefused:
        case kStateTimeout: {
            FailureStates& f = a.thresholds.failures;
            State& to = key == kStateUnreachable ? f.unreachable
                        : key == kStateRefused   ? f.refused
                                                 : f.timeout;
            if (auto s = stateNamed(value))
                to = *s;
            else
                error = optionName(key) + " takes OK, WARNING, CRITICAL or UNKNOWN";
            break;
        }
        case kIgnoreFs:
            if (!p.ignoreFsGiven) a.thresholds.ignoreFs.clear();
            p.ignoreFsGiven = true;
            // "none": every file system is judged, CDFS too.
            if (value != "none") appendNames(value, a.thresholds.ignoreFs);
            break;
        default:
            break;
    }
}

// What an exporter may not be given, and why.
std::string listenError(const ProbeArgs& a, const Pending& p) {
    if (!a.hosts.empty() || !a.paths.empty())
        return "--listen takes its servers from --list, not from -H or paths";
    if (!a.list) return "--listen needs --list FILE";
    for (const int key : {int{kFormat}, int{kOutput}, int{'w'}, int{'c'}, int{kIgnoreFs},
                          int{kStateUnreachable}, int{kStateRefused}, int{kStateTimeout}})
        if (p.given.count(key) != 0) return optionName(key) + " does not go with --listen";
    if (a.passwordStdin)
        return "--listen takes a password only from the authentication file, not from "
               "standard input";
    if (a.user && !a.authenticationFile)
        return "--user needs the password from --authentication-file with --listen";
    return std::string();
}

// What goes with what, once every option is read.
std::string combinationError(const ProbeArgs& a, const Pending& p) {
    if (a.listen) return listenError(a, p);
    if (a.webConfig) return "--web-config goes with --listen";
    const int sources = (a.list ? 1 : 0) + (a.hosts.empty() ? 0 : 1) + (a.paths.empty() ? 0 : 1);
    if (sources > 1) return "give one of --list, -H or paths";
    if (sources == 0) return "no PATH given (or -H HOST, or --list FILE)";
    if (p.letters && !a.list && a.hosts.empty()) return "--letters goes with --list or -H";
    if (a.passwordStdin && !a.user) return "--password-stdin needs --user";
    if (a.passwordStdin && a.authenticationFile)
        return "give the password either on standard input or in the authentication file";
    return a.thresholds.orderError();
}

// Whether --format nagios is asked for anywhere, so that even a usage error
// is reported as a monitor reads it.
bool asksForNagios(const std::vector<std::string>& argv) {
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == "--") break;
        if (argv[i] == "--format=nagios" ||
            (argv[i] == "--format" && i + 1 < argv.size() && argv[i + 1] == "nagios"))
            return true;
    }
    return false;
}

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& argv) {
    ParsedArgs out;
    out.nagios = asksForNagios(argv);
    ProbeArgs a;
    Pending p;
    // getopt_long permutes and keeps its place in globals: it gets its own copy.
    std::vector<std::string> copies;
    copies.reserve(argv.size() + 1);
    copies.emplace_back("tarnwick-probe");
    copies.insert(copies.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& s : copies) args.push_back(s.data());
    args.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    optind = 0;  // a fresh scan, as GNU getopt has it
    opterr = 0;
    for (;;) {
        const int key = getopt_long(argc, args.data(), kShort, kLong, nullptr);
        if (key == -1) break;
        const std::string given =
            optind >= 1 && optind <= argc ? args[static_cast<std::size_t>(optind - 1)] : "";
        switch (key) {
            case 'h':
                out.help = true;
                return out;
            case 'V':
                out.version = true;
                return out;
            case 'v':
                a.verbose = true;
                break;
            case kPasswordStdin:
                a.passwordStdin = true;
                break;
            case kPassword:
                out.error = "a password is never taken as an argument; use --password-stdin";
                break;
            case ':':
                out.error = optionName(optopt) + " needs a value";
                break;
            case '?': {
                std::string name = optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt))
                                               : given.substr(0, given.find('='));
                out.error = "unknown option " + field(name);
                break;
            }
            default:
                applyOption(key, optarg != nullptr ? optarg : "", a, p, out);
        }
        if (!out.error.empty()) return out;
    }
    for (int i = optind; i < argc; ++i) a.paths.emplace_back(args[static_cast<std::size_t>(i)]);
    out.error = combinationError(a, p);
    if (!out.error.empty()) return out;
    // Every letter unless told, for a list as for one host: a letter without a
    // share costs a few bytes in the one flight of the server's shares.
    a.letters = *parseLetters(p.letters.value_or(kDefaultLetters));
    if (a.listen && p.given.count(kJobs) == 0) a.jobs = kDefaultListenJobs;
    out.args = std::move(a);
    return out;
}

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    ListenAddress where;
    std::string digits = text;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close == 1) return std::nullopt;
        where.address = text.substr(1, close - 1);
        if (close + 1 == text.size()) return where;
        if (text[close + 1] != ':') return std::nullopt;
        digits = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        where.address = text.substr(0, colon);
        digits = text.substr(colon + 1);
        // An IPv6 address needs its brackets.
        if (where.address.find(':') != std::string::npos) return std::nullopt;
    } else if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        // An address alone takes the default port; "12a" is more likely a
        // mistyped port than a host.
        if (text.empty() || (!std::isalpha(static_cast<unsigned char>(text[0])) &&
                             text.find('.') == std::string::npos))
            return std::nullopt;
        where.address = text;
        return where;
    }
    const auto port = parseWholeNumber(digits, 0, 65535);
    if (!port) return std::nullopt;
    where.port = static_cast<int>(*port);
    return where;
}

void splitUser(const std::string& given, std::string& domain, std::string& user) {
    const std::size_t slash = given.find('\\');
    if (slash != std::string::npos) {
        domain = given.substr(0, slash);
        user = given.substr(slash + 1);
        return;
    }
    const std::size_t at = given.rfind('@');
    if (at != std::string::npos) {
        user = given.substr(0, at);
        domain = given.substr(at + 1);
        return;
    }
    domain.clear();
    user = given;
}

std::vector<CodePoint> codePoints(const std::string& text) {
    serverlist::LineDecoder repair("UTF-8");
    const std::string valid = repair.decode(text);
    std::vector<CodePoint> out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1   ? lead
                     : n == 2 ? (lead & 0x1F)
                     : n == 3 ? (lead & 0x0F)
                              : (lead & 0x07);
        for (std::size_t k = 1; k < n && i + k < valid.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(CodePoint{c, valid.substr(i, n)});
        i += n;
    }
    return out;
}

bool printableAscii(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string field(const std::string& value) {
    // Most fields are printable ASCII, which is valid UTF-8 without a control.
    if (printableAscii(value)) return value;
    std::string out;
    out.reserve(value.size());
    for (const CodePoint& c : codePoints(value)) out += isControl(c.value) ? "?" : c.bytes;
    return out;
}

}  // namespace tarnwick::cli
