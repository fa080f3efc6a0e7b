#pragma once
// "\\host\share" as the scan writes it, where host is a name, an IPv4
// address, name:port, [IPv6] or [IPv6]:port (port 445 when none is given).

#include <cstdint>
#include <string>

#include "platform/smb/failure.h"

namespace tarnwick::smb {

constexpr std::uint16_t kDefaultPort = 445;

struct SharePath {
    std::string hostAsWritten;  // "srv1:4450", "[::1]"
    std::string host;           // "srv1", "::1": what is resolved and named
    std::uint16_t port = kDefaultPort;
    std::string share;       // "C$"
    bool ipLiteral = false;  // host is an address, not a name

    // "\\" + host as written + "\" + share.
    [[nodiscard]] std::string shareName() const { return "\\\\" + hostAsWritten + "\\" + share; }
};

// An IPv4 or IPv6 address, not a name: the one rule for "no Kerberos name here".
[[nodiscard]] bool isIpAddress(const std::string& host);

// Fails with FailureKind::BadPath for anything else.
[[nodiscard]] Expected<SharePath> parseSharePath(const std::string& path);

}  // namespace tarnwick::smb
