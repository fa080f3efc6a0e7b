#include "cli/auth_map.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <sstream>

#include "cli/auth_file.h"
#include "platform/drivequery/credential_rule.h"

namespace tarnwick::cli {

namespace {

constexpr std::size_t kMaxMapSize = 1024 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The host of "host", "host:port", "[v6]" or "[v6]:port", brackets kept.
std::string withoutPort(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const std::size_t colon = host.find(':');
    // More than one colon is a bare IPv6 address, which has no port.
    if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return host;
    return host.substr(0, colon);
}

std::string joinPath(const std::string& folder, const std::string& file) {
    const bool absolute =
        !file.empty() && (file.front() == '/'
#ifdef _WIN32
                          || file.front() == '\\' || (file.size() > 1 && file[1] == ':')
#endif
                         );
    if (absolute || folder.empty()) return file;
    return folder + "/" + file;
}

// The map decides which server is sent which password: one that another user
// may change could send them anywhere.
std::optional<std::string> readMapText(const std::string& path, std::string& error) {
    const int fd = openGuarded(path, Guarded::Change, error);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxMapSize) {
            ::close(fd);
            error = path + ": larger than " + std::to_string(kMaxMapSize / 1024) + " KiB";
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\"
#else
        "/"
#endif
    );
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool globMatches(const std::string& pattern, const std::string& text) {
    // Iterative, with one point to come back to: linear in practice, never
    // exponential however many stars a pattern has.
    std::size_t p = 0, t = 0;
    std::size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::optional<std::vector<AuthMapLine>> parseAuthMap(const std::string& text,
                                                     const std::string& folder,
                                                     std::string& error) {
    std::vector<AuthMapLine> lines;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // A '#' where a field could start begins a comment; inside a field it
        // is part of it (a file name may hold one).
        std::size_t end = raw.size();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && (i == 0 || isBlank(raw[i - 1]))) {
                end = i;
                break;
            }
        }
        std::size_t b = 0;
        while (b < end && isBlank(raw[b])) ++b;
        while (end > b && isBlank(raw[end - 1])) --end;
        if (b == end) continue;
        const auto bad = [&](const std::string& why) {
            error = std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        for (std::size_t i = b; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(raw[i]);
            if (c < 0x20 && c != '\t') return bad("a control character");
        }
        std::size_t gap = b;
        while (gap < end && !isBlank(raw[gap])) ++gap;
        if (gap == end)
            return bad("a pattern without a source (an authentication file or kerberos)");
        std::size_t source = gap;
        while (source < end && isBlank(raw[source])) ++source;
        AuthMapLine line;
        line.pattern = raw.substr(b, gap - b);
        line.lineNumber = number;
        const std::string what = raw.substr(source, end - source);
        if (what == "kerberos") {
            line.kerberos = true;
        } else {
            line.file = joinPath(folder, what);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<std::size_t> lineFor(const std::vector<AuthMapLine>& lines, const std::string& name,
                                   const std::string& hostAsWritten) {
    const std::string bare = withoutPort(hostAsWritten);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& p = lines[i].pattern;
        if (globMatches(p, name) || globMatches(p, hostAsWritten) || globMatches(p, bare)) return i;
    }
    return std::nullopt;
}

std::shared_ptr<AuthMap> AuthMap::read(const std::string& path,
                                       std::shared_ptr<drivequery::CredentialProvider> fallback,
                                       smb::LogonChoice fallbackRoute, std::string& error) {
    const auto text = readMapText(path, error);
    if (!text) return nullptr;
    std::string why;
    auto lines = parseAuthMap(*text, folderOf(path), why);
    if (!lines) {
        error = path + ":" + why;
        return nullptr;
    }
    // One provider a file, so that a file named on two lines is proven once.
    std::map<std::string, std::shared_ptr<drivequery::CredentialProvider>> byFile;
    std::vector<std::shared_ptr<drivequery::CredentialProvider>> sources;
    for (const AuthMapLine& l : *lines) {
        if (l.kerberos) {
            sources.push_back(nullptr);
            continue;
        }
        auto& provider = byFile[l.file];
        if (!provider) {
            auto file = readAuthFile(l.file, why);
            if (!file) {
                error = path + ":" + std::to_string(l.lineNumber) + ": " + why;
                return nullptr;
            }
            if (!file->password) {
                error = path + ":" + std::to_string(l.lineNumber) + ": " + l.file + ": no password";
                return nullptr;
            }
            provider = std::make_shared<ProbeCredentials>(file->user, std::move(file->password),
                                                          file->domain);
        }
        sources.push_back(provider);
    }
    return std::make_shared<AuthMap>(std::move(*lines), std::move(sources), std::move(fallback),
                                     fallbackRoute);
}

AuthMap::AuthMap(std::vector<AuthMapLine> lines,
                 std::vector<std::shared_ptr<drivequery::CredentialProvider>> sources,
                 std::shared_ptr<drivequery::CredentialProvider> fallback,
                 smb::LogonChoice fallbackRoute)
    : lines_(std::move(lines)),
      sources_(std::move(sources)),
      fallback_(std::move(fallback)),
      fallbackRoute_(fallbackRoute) {}

void AuthMap::name(const std::string& name, const std::string& hostAsWritten) {
    const std::optional<std::size_t> line = lineFor(lines_, name, hostAsWritten);
    std::lock_guard<std::mutex> lock(m_);
    auto [it, added] = byServer_.emplace(drivequery::serverKey(hostAsWritten), line);
    // One server listed under several names takes the first line any of them matches.
    if (!added && line && (!it->second || *line < *it->second)) it->second = line;
}

std::optional<std::size_t> AuthMap::lineOf(const std::string& host) {
    const std::string key = drivequery::serverKey(host);
    std::lock_guard<std::mutex> lock(m_);
    auto it = byServer_.find(key);
    if (it == byServer_.end()) it = byServer_.emplace(key, lineFor(lines_, host, host)).first;
    return it->second;
}

smb::LogonChoice AuthMap::route(const std::string& hostAsWritten) {
    const auto line = lineOf(hostAsWritten);
    if (!line) return fallbackRoute_;
    // A line's server gets what the line gives and nothing else.
    return lines_[*line].kerberos ? smb::LogonChoice{true, false} : smb::LogonChoice{false, true};
}

drivequery::CredentialProvider* AuthMap::providerOf(const std::string& host) {
    const auto line = lineOf(host);
    return line ? sources_[*line].get() : fallback_.get();
}

std::optional<drivequery::Credentials> AuthMap::knownCredentials(const std::string& host) {
    auto* p = providerOf(host);
    return p ? p->knownCredentials(host) : std::nullopt;
}

std::optional<drivequery::Credentials> AuthMap::credentialsFor(const std::string& host) {
    auto* p = providerOf(host);
    return p ? p->credentialsFor(host) : std::nullopt;
}

void AuthMap::logonResult(const std::string& host, const drivequery::Credentials& used,
                          drivequery::LogonOutcome outcome) {
    if (auto* p = providerOf(host)) p->logonResult(host, used, outcome);
}

}  // namespace tarnwick::cli
