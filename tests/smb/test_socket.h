#pragma once
// The few socket calls the tests' own TCP peers make, over POSIX sockets or
// Winsock, so that the same peers face the client on Linux and on Windows.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/smb/socket.h"

namespace tarnwick::smb::testing {

using smb::kNoSocket;
using smb::setNoDelay;
using smb::SocketHandle;

// A TCP listener on an IPv4 address and a free port (written to port), or
// kNoSocket.
[[nodiscard]] SocketHandle listenTcp(const std::string& address, int backlog, std::uint16_t& port);
// A blocking connect; kNoSocket when it fails.
[[nodiscard]] SocketHandle connectTcp(const std::string& address, std::uint16_t port);
// A connect that is only started (non-blocking): the socket, or kNoSocket.
[[nodiscard]] SocketHandle startConnectTcp(const std::string& address, std::uint16_t port);
[[nodiscard]] SocketHandle acceptTcp(SocketHandle listener);
// Closes s unless it is kNoSocket.
void closeSocket(SocketHandle s);

// Bytes read (> 0), 0 at the peer's end, negative on an error.
[[nodiscard]] long receiveSome(SocketHandle s, std::uint8_t* buf, std::size_t size);
// Bytes sent, which may be fewer than size when the connection fails.
std::size_t sendAll(SocketHandle s, const std::uint8_t* p, std::size_t size);

// Waits up to timeoutMs for any of the sockets to be readable (or closed);
// sets ready[i] for those that are. False on a timeout or an error.
bool waitReadable(const SocketHandle* sockets, bool* ready, int count, int timeoutMs);

}  // namespace tarnwick::smb::testing
