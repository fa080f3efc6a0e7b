#pragma once
// The few socket calls the resolver and the TCP transport make, one
// implementation per platform: POSIX sockets with an eventfd, or Winsock.
// Everything above them (deadlines, cancel, what a failure means) is shared.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstddef>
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

// A descriptor on POSIX, a SOCKET on Windows; both fit.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Sockets may be used in this process (Winsock is started once); false when
// the system gives none.
[[nodiscard]] bool socketsReady();

// The system's message for a socket or name lookup error code.
[[nodiscard]] std::string socketErrorText(int err);

// The machine (or this process) is out of something: not a fact about the host,
// so never "path not found".
[[nodiscard]] bool outOfResources(int err);

// Why getaddrinfo() answered rc (err: errno right after it): Resolve when the
// name has no address, Io when the system could not look.
[[nodiscard]] Failure lookupFailure(int rc, int err);

// Names the calling thread as the resolver's, where the system has names.
void nameResolverThread();

// What a socket call's error means to the transport.
enum class SocketError {
    Retry,       // interrupted: call again
    WouldBlock,  // wait for the socket, then call again
    PeerGone,    // the connection was reset or shut down
    Starved,     // out of descriptors, memory or local ports
    Other,
};
[[nodiscard]] SocketError classifySocketError(int err);
// Why a connect failed, as far as the error says.
[[nodiscard]] ConnectError classifyConnectError(int err);

// A non-blocking TCP socket that child processes do not inherit, or kNoSocket
// with the error in err.
[[nodiscard]] SocketHandle openStreamSocket(int family, int& err);
void closeSocket(SocketHandle s);
// Ends both directions; a wait on it then returns. Safe from another thread.
void shutdownSocket(SocketHandle s);
void setNoDelay(SocketHandle s);

// 0 when connected at once, else the error: connectInProgress(err) when the
// connect goes on in the background.
[[nodiscard]] int startConnect(SocketHandle s, const SocketAddress& to);
[[nodiscard]] bool connectInProgress(int err);
// The outcome of a background connect once the socket is writable: 0 or the error.
[[nodiscard]] int connectResult(SocketHandle s);

// Bytes moved (> 0), 0 at the peer's end (receiving), or -1 with the error in err.
[[nodiscard]] long sendSome(SocketHandle s, const std::uint8_t* p, std::size_t size, int& err);
[[nodiscard]] long receiveSome(SocketHandle s, std::uint8_t* p, std::size_t size, int& err);

// Ends a socket wait from another thread where the system can wake one (an
// eventfd on Linux); elsewhere waits are short slices that look at the
// transport's cancel flag between them.
class SocketWaker {
  public:
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;
    // Makes sure the waker exists (it may not have been had at construction);
    // 0 or the system's error.
    [[nodiscard]] int ensure();
    // Wakes every wait, now and later.
    void raise();

    // What a wait also watches, where the system has one; else kNoSocket.
    [[nodiscard]] SocketHandle handle() const { return handle_; }

  private:
    SocketHandle handle_ = kNoSocket;
};

enum class SocketWait {
    Ready,    // readable, or writable
    Woken,    // the waker was raised
    Pending,  // nothing yet (a slice or the deadline passed, or a signal came)
    Failed,   // the wait itself failed: the error is in err
};
// Waits for s to be readable (or writable when forWrite), for at most the
// time left to deadline.
[[nodiscard]] SocketWait waitForSocket(SocketHandle s, bool forWrite, const SocketWaker& waker,
                                       Deadline deadline, int& err);

}  // namespace tarnwick::smb
