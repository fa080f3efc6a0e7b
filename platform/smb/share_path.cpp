#include "platform/smb/share_path.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace tarnwick::smb {

namespace {

constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxShare = 80;

bool isV6(const std::string& s) {
    in6_addr a{};
    return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// Letters, digits, '-', '.', '_' and any non-ASCII byte (names in UTF-8).
bool isHostName(const std::string& s) {
    if (s.empty() || s.size() > kMaxHost || s.front() == '.' || s.front() == '-') return false;
    for (unsigned char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

bool isShareName(const std::string& s) {
    if (s.empty() || s.size() > kMaxShare) return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return false;
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                return false;
            default:
                break;
        }
    }
    return true;
}

bool parsePort(const std::string& s, std::uint16_t& port) {
    if (s.empty() || s.size() > 5) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

bool isIpAddress(const std::string& host) {
    // inet_aton takes every IPv4 form the resolver takes ("10.1" included),
    // so nothing that connects by number is ever treated as a name.
#ifdef _WIN32
    // Winsock's inet_addr takes the same forms; only the all-ones address
    // collides with its failure value.
    return isV6(host) || inet_addr(host.c_str()) != INADDR_NONE || host == "255.255.255.255";
#else
    in_addr a{};
    return isV6(host) || inet_aton(host.c_str(), &a) != 0;
#endif
}

Expected<SharePath> parseSharePath(const std::string& path) {
    const Failure bad = fail(FailureKind::BadPath, "malformed path");
    if (path.size() < 5 || path[0] != '\\' || path[1] != '\\') return bad;
    const std::size_t sep = path.find('\\', 2);
    if (sep == std::string::npos) return bad;
    SharePath p;
    p.hostAsWritten = path.substr(2, sep - 2);
    std::string share = path.substr(sep + 1);
    if (!share.empty() && share.back() == '\\') share.pop_back();
    if (!isShareName(share)) return bad;
    p.share = share;

    const std::string& h = p.hostAsWritten;
    if (!h.empty() && h.front() == '[') {
        const std::size_t close = h.find(']');
        if (close == std::string::npos) return bad;
        p.host = h.substr(1, close - 1);
        if (!isV6(p.host)) return bad;
        const std::string rest = h.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !parsePort(rest.substr(1), p.port))) return bad;
        p.ipLiteral = true;
        return p;
    }
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos && h.find(':', colon + 1) != std::string::npos) {
        // More than one colon: a bare IPv6 address, which can carry no port.
        if (!isV6(h)) return bad;
        p.host = h;
        p.ipLiteral = true;
        return p;
    }
    p.host = h.substr(0, colon);
    if (colon != std::string::npos && !parsePort(h.substr(colon + 1), p.port)) return bad;
    if (isIpAddress(p.host)) {
        p.ipLiteral = true;
    } else if (!isHostName(p.host)) {
        return bad;
    }
    return p;
}

}  // namespace tarnwick::smb
