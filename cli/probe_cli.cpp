#include "cli/probe_cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tarnwick::cli {

const char* usageText() {
    return "usage: tarnwick-probe [OPTION]... PATH...\n"
           "       tarnwick-probe [OPTION]... --list FILE [--letters LETTERS]\n"
           "Prints how full each drive share is: free and total bytes, file system,\n"
           "volume label and share name.\n"
           "\n"
           "  PATH  \\\\host\\C$, //host/C$, smb://host[:port]/C$; host is a name, an IPv4\n"
           "        address, name:port, [IPv6] or [IPv6]:port (port 445 by default)\n"
           "  --list FILE          the servers of a server list (name or name,address a line)\n"
           "  --letters LETTERS    drive letters of each listed server: C-Z, CDEFG, C-E,X\n"
           "                       (default C-G)\n"
           "  --jobs N             servers probed at once (default 32)\n"
           "  --format FORMAT      tsv (default), csv, json (one object a line), nagios,\n"
           "                       prometheus (node_exporter textfile collector)\n"
           "  --output FILE        write to FILE, replaced whole once everything is known\n"
           "  --warning T, --critical T\n"
           "                       a drive is WARNING or CRITICAL when its free space is\n"
           "                       below T: a percentage (15%) or megabytes (500MB, 2GB)\n"
           "  --ignore-fs LIST     file systems never judged, such as CDFS,FAT\n"
           "  --timeout SECONDS    bound for connecting and for each reply (default 3 and 5)\n"
           "  --kerberos MODE      auto (default): a ticket when one can be had, then the\n"
           "                       rest; yes: a ticket or nothing; no: never a ticket\n"
           "  --user DOMAIN\\USER   logon user (also user@domain)\n"
           "  --password-stdin     read the password from the first line of standard input\n"
           "  --authentication-file FILE\n"
           "                       username=, password= and domain= lines; the file must\n"
           "                       not be readable by group or others (mode 0600)\n"
           "  --verbose            report each server's logon on standard error\n"
           "  --version, --help\n"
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
           "76 means the share or the server was not found.\n"
           "\n"
           "Exit status: 0 every path answered (with --list, a letter that has no share\n"
           "does not count), 1 some path failed, 2 usage error. With --format nagios:\n"
           "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also for a usage error).\n";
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

// "--name VALUE" or "--name=VALUE"; false when s is another option.
bool optionValue(const std::vector<std::string>& argv, std::size_t& i, const std::string& name,
                 std::optional<std::string>& value, std::string& error) {
    const std::string& s = argv[i];
    if (s == name) {
        if (i + 1 >= argv.size() || argv[i + 1].empty()) {
            error = name + " needs a value";
        } else {
            value = argv[++i];
        }
        return true;
    }
    if (s.rfind(name + "=", 0) == 0) {
        if (s.size() == name.size() + 1) {
            error = name + " needs a value";
        } else {
            value = s.substr(name.size() + 1);
        }
        return true;
    }
    return false;
}

bool parseWhole(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& argv) {
    ParsedArgs out;
    ProbeArgs a;
    bool options = true;
    std::optional<std::string> lettersText;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == "--format=nagios" ||
            (argv[i] == "--format" && i + 1 < argv.size() && argv[i + 1] == "nagios"))
            out.nagios = true;
    }
    for (std::size_t i = 0; i < argv.size() && out.error.empty(); ++i) {
        const std::string& s = argv[i];
        std::optional<std::string> v;
        if (!options || s.empty() || s[0] != '-' || s == "-") {
            a.paths.push_back(s);
        } else if (s == "--") {
            options = false;
        } else if (s == "--help" || s == "-h") {
            out.help = true;
            return out;
        } else if (s == "--version") {
            out.version = true;
            return out;
        } else if (s == "--password-stdin") {
            a.passwordStdin = true;
        } else if (s == "--verbose") {
            a.verbose = true;
        } else if (s.rfind("--password", 0) == 0) {
            out.error = "a password is never taken as an argument; use --password-stdin";
        } else if (optionValue(argv, i, "--user", v, out.error)) {
            a.user = v;
        } else if (optionValue(argv, i, "--authentication-file", v, out.error)) {
            a.authenticationFile = v;
        } else if (optionValue(argv, i, "--list", v, out.error)) {
            a.list = v;
        } else if (optionValue(argv, i, "--letters", v, out.error)) {
            lettersText = v;
            if (v && !parseLetters(*v))
                out.error = "--letters takes letters C to Z, as C-Z or CDEFG";
        } else if (optionValue(argv, i, "--jobs", v, out.error)) {
            double n = 0;
            if (v && (!parseWhole(*v, n) || n < 1 || n > kMaxJobs || n != std::floor(n))) {
                out.error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs);
            }
            a.jobs = static_cast<int>(n);
        } else if (optionValue(argv, i, "--format", v, out.error)) {
            if (!v) continue;
            if (*v == "tsv")
                a.format = Format::Tsv;
            else if (*v == "csv")
                a.format = Format::Csv;
            else if (*v == "json")
                a.format = Format::Json;
            else if (*v == "nagios")
                a.format = Format::Nagios;
            else if (*v == "prometheus")
                a.format = Format::Prometheus;
            else
                out.error = "--format takes tsv, csv, json, nagios or prometheus";
        } else if (optionValue(argv, i, "--output", v, out.error)) {
            a.output = v;
        } else if (optionValue(argv, i, "--timeout", v, out.error)) {
            double t = 0;
            if (v && (!parseWhole(*v, t) || t <= 0 || t > 3600)) {
                out.error = "--timeout takes seconds, more than 0 and at most 3600";
            }
            a.timeoutSeconds = t;
        } else if (optionValue(argv, i, "--kerberos", v, out.error)) {
            if (!v) continue;
            if (*v == "auto")
                a.kerberos = KerberosMode::Auto;
            else if (*v == "yes")
                a.kerberos = KerberosMode::Yes;
            else if (*v == "no")
                a.kerberos = KerberosMode::No;
            else
                out.error = "--kerberos takes yes, no or auto";
        } else if (optionValue(argv, i, "--warning", v, out.error) ||
                   optionValue(argv, i, "--critical", v, out.error)) {
            if (!v) continue;
            const bool warning = s.rfind("--warning", 0) == 0;
            auto t = parseThreshold(*v);
            if (!t) {
                out.error = std::string(warning ? "--warning" : "--critical") +
                            " takes a percentage (15%) or megabytes (500MB)";
            } else {
                (warning ? a.thresholds.warning : a.thresholds.critical) = t;
            }
        } else if (optionValue(argv, i, "--ignore-fs", v, out.error)) {
            if (!v) continue;
            std::size_t start = 0;
            while (start <= v->size()) {
                const std::size_t comma = std::min(v->find(',', start), v->size());
                if (comma > start) a.thresholds.ignoreFs.push_back(v->substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            out.error = "unknown option " + field(s);
        }
    }
    if (!out.error.empty()) return out;
    if (a.list && !a.paths.empty()) {
        out.error = "give either --list or paths, not both";
    } else if (!a.list && a.paths.empty()) {
        out.error = "no PATH given";
    } else if (lettersText && !a.list) {
        out.error = "--letters goes with --list";
    } else if (a.passwordStdin && !a.user) {
        out.error = "--password-stdin needs --user";
    } else if (a.passwordStdin && a.authenticationFile) {
        out.error = "give the password either on standard input or in the authentication file";
    }
    if (!out.error.empty()) return out;
    a.letters = lettersText ? *parseLetters(*lettersText) : std::vector<int>{0, 1, 2, 3, 4};
    out.args = std::move(a);
    return out;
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

std::string field(const std::string& value) {
    std::string out = value;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace tarnwick::cli
