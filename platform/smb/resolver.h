#pragma once
// Host name resolution with a deadline and a cancel: getaddrinfo() cannot be
// interrupted, so it runs on a helper thread that the caller stops waiting
// for when the deadline passes or cancel is raised.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/smb/failure.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// The TCP addresses of host:port. A numeric address answers at once; a name
// fails with Resolve when it does not exist or the deadline passes, and with
// Cancelled as soon as *cancelled turns true (polled briefly).
// The machine (or this process) is out of something: not a fact about the host,
// so never "path not found".
[[nodiscard]] bool outOfResources(int err);

[[nodiscard]] Expected<std::vector<SocketAddress>> resolveHost(const std::string& host,
                                                               std::uint16_t port,
                                                               Deadline deadline,
                                                               const std::atomic<bool>& cancelled);

}  // namespace tarnwick::smb
