#pragma once
// Host name resolution with a deadline and a cancel: getaddrinfo() cannot be
// interrupted, so it runs on a helper thread that the caller stops waiting
// for when the deadline passes or cancel is raised.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/smb/failure.h"
#include "platform/smb/socket.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

// The TCP addresses of host:port. A numeric address answers at once; a name
// fails with Resolve when it does not exist or the deadline passes, and with
// Cancelled as soon as *cancelled turns true (polled briefly).
[[nodiscard]] Expected<std::vector<SocketAddress>> resolveHost(const std::string& host,
                                                               std::uint16_t port,
                                                               Deadline deadline,
                                                               const std::atomic<bool>& cancelled);

}  // namespace tarnwick::smb
