#include "app/probe/probe_cli.h"

namespace tarnwick::probecli {

const char* usageText() {
    return "usage: tarnwick-probe [--user DOMAIN\\USER] [--password-stdin] [--verbose] PATH...\n"
           "  PATH is \\\\host\\share; host is a name, an IPv4 address, name:port,\n"
           "  [IPv6] or [IPv6]:port (port 445 by default).\n"
           "  --password-stdin  read the password from the first line of standard input\n"
           "  --verbose         report each server's logon and round trips on stderr\n"
           "Prints one tab-separated line per PATH. Exit status: 0 every path answered,\n"
           "1 some path failed, 2 usage error.\n";
}

ParsedArgs parseArgs(const std::vector<std::string>& argv) {
    ParsedArgs out;
    ProbeArgs a;
    bool options = true;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& s = argv[i];
        if (options && s == "--") {
            options = false;
        } else if (options && (s == "--help" || s == "-h")) {
            out.help = true;
            return out;
        } else if (options && s == "--user") {
            if (i + 1 >= argv.size() || argv[i + 1].empty()) {
                out.error = "--user needs a user name";
                return out;
            }
            a.user = argv[++i];
        } else if (options && s.rfind("--user=", 0) == 0) {
            if (s.size() == 7) {
                out.error = "--user needs a user name";
                return out;
            }
            a.user = s.substr(7);
        } else if (options && s == "--password-stdin") {
            a.passwordStdin = true;
        } else if (options && s == "--verbose") {
            a.verbose = true;
        } else if (options && s.rfind("--password", 0) == 0) {
            out.error = "a password is never taken as an argument; use --password-stdin";
            return out;
        } else if (options && s.size() > 1 && s[0] == '-') {
            out.error = "unknown option " + field(s);
            return out;
        } else {
            a.paths.push_back(s);
        }
    }
    if (a.paths.empty()) {
        out.error = "no PATH given";
        return out;
    }
    if (a.passwordStdin && !a.user) {
        out.error = "--password-stdin needs --user";
        return out;
    }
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

}  // namespace tarnwick::probecli
