#include "cli/targets.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cctype>
#include <map>

namespace tarnwick::cli {

namespace {

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool plausibleLabel(const std::string& label) {
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '_') return false;
    }
    return true;
}

}  // namespace

bool plausibleHost(const smb::SharePath& path) {
    const std::string& h = path.host;
    if (path.ipLiteral) {
        // An IPv4 address only in its four-part decimal form.
        if (h.find(':') != std::string::npos) return true;
        in_addr a{};
        return inet_pton(AF_INET, h.c_str(), &a) == 1;
    }
    if (h.empty() || h.size() > 253) return false;
    std::size_t start = 0;
    std::string last;
    for (;;) {
        const std::size_t dot = h.find('.', start);
        last = h.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // A final dot (an absolute name) ends the name.
        if (last.empty() && dot == std::string::npos && start > 0) break;
        if (!plausibleLabel(last)) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (h.find('.') == std::string::npos) return true;  // a one-label name, as NetBIOS has them
    const std::string tld = h.back() == '.' ? h.substr(0, h.size() - 1) : h;
    const std::string top = tld.substr(tld.rfind('.') + 1);
    // "1.2.3.4.5", "127.1", "10.0.0.0x1": numbers that no address is.
    const bool numeric = top.find_first_not_of("0123456789") == std::string::npos ||
                         (top.size() > 1 && top[0] == '0' && (top[1] == 'x' || top[1] == 'X'));
    return !numeric;
}

std::optional<std::string> canonicalPath(const std::string& given) {
    std::string path;
    if (given.rfind("\\\\", 0) == 0) {
        path = given;
    } else if (given.rfind("//", 0) == 0) {
        path = given;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
    } else if (startsWithNoCase(given, "smb://")) {
        const std::string rest = given.substr(6);
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos) return std::nullopt;
        const std::string authority = rest.substr(0, slash);
        // No user or password inside a URL: those never come from an argument.
        if (authority.find('@') != std::string::npos) return std::nullopt;
        std::string share = rest.substr(slash + 1);
        if (!share.empty() && share.back() == '/') share.pop_back();
        auto decoded = percentDecoded(share);
        if (!decoded || decoded->find('/') != std::string::npos) return std::nullopt;
        path = "\\\\" + authority + "\\" + *decoded;
    } else {
        return std::nullopt;
    }
    auto parsed = smb::parseSharePath(path);
    if (!parsed.ok() || !plausibleHost(parsed.value())) return std::nullopt;
    return parsed.value().shareName();
}

std::optional<char> driveLetter(const std::string& share) {
    if (share.size() != 2 || share[1] != '$') return std::nullopt;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(share[0])));
    if (c < 'A' || c > 'Z') return std::nullopt;
    return c;
}

std::optional<Plan> planPaths(const std::vector<std::string>& given, std::string& error) {
    Plan plan;
    std::map<std::string, std::size_t> groupOf;  // host|port -> group
    for (const std::string& g : given) {
        auto path = canonicalPath(g);
        if (!path) {
            error = "malformed path " + g;
            return std::nullopt;
        }
        auto share = smb::parseSharePath(*path);
        Target t;
        t.path = *path;
        t.share = share.value();
        const std::string key = t.share->host + "|" + std::to_string(t.share->port);
        auto [it, added] = groupOf.emplace(key, plan.groups.size());
        if (added) plan.groups.push_back(ServerGroup{t.share->hostAsWritten, {}});
        t.group = it->second;
        plan.groups[it->second].targets.push_back(plan.targets.size());
        plan.targets.push_back(std::move(t));
    }
    return plan;
}

Plan planList(const std::vector<ListEntry>& entries, const std::vector<int>& letters) {
    Plan plan;
    for (const ListEntry& e : entries) {
        if (e.address.empty()) continue;
        ServerGroup group{e.address, {}};
        for (int l : letters) {
            Target t;
            t.path = "\\\\" + e.address + "\\" + std::string(1, static_cast<char>('C' + l)) + "$";
            t.server = e.name;
            t.group = plan.groups.size();
            t.fromLetters = true;
            auto share = smb::parseSharePath(t.path);
            if (share.ok() && plausibleHost(share.value())) t.share = share.value();
            group.targets.push_back(plan.targets.size());
            plan.targets.push_back(std::move(t));
        }
        plan.groups.push_back(std::move(group));
    }
    return plan;
}

std::optional<std::vector<ListEntry>> hostEntries(const std::vector<std::string>& hosts,
                                                  std::string& error) {
    std::vector<ListEntry> entries;
    for (const std::string& h : hosts) {
        if (!canonicalPath("\\\\" + h + "\\C$")) {
            error = "malformed host " + h;
            return std::nullopt;
        }
        entries.push_back(ListEntry{std::string(), h});
    }
    return entries;
}

std::optional<Plan> planHosts(const std::vector<std::string>& hosts,
                              const std::vector<int>& letters, std::string& error) {
    auto entries = hostEntries(hosts, error);
    if (!entries) return std::nullopt;
    return planList(*entries, letters);
}

}  // namespace tarnwick::cli
