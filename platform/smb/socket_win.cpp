// Winsock. It has no eventfd to wake a wait: select() waits in short slices
// and the transport looks at its cancel flag between them; cancel() also shuts
// the socket down.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/smb/socket.h"
#include "platform/wide_text.h"

namespace tarnwick::smb {

namespace {

// The longest a single wait lasts, and so roughly how long a raised cancel flag can go unseen by a
// caller that waits in a loop.
constexpr auto kSlice = std::chrono::milliseconds(20);

// kNoSocket (-1) converts to INVALID_SOCKET, so the missing value survives the cast.
SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }

// Winsock takes lengths as int. The limit is applied before the cast, since 3 GiB would turn
// negative; a 3 MiB send moves at most 1048576 bytes per call and the caller goes on with the
// rest.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 20)); }

}  // namespace

// The static is initialised once even when threads race to it, and a failure is remembered for the
// life of the process. Winsock calls fail until this has succeeded.
bool socketsReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string socketErrorText(int err) { return windowsErrorText(static_cast<DWORD>(err)); }

// Also applied to getaddrinfo() results by lookupFailure(), where a lack of memory arrives as
// WSA_NOT_ENOUGH_MEMORY.
bool outOfResources(int err) {
    return err == WSAEMFILE || err == WSAENOBUFS || err == WSA_NOT_ENOUGH_MEMORY ||
           err == ERROR_NOT_ENOUGH_MEMORY;
}

Failure lookupFailure(int rc, int /*err*/) {
    // getaddrinfo answers with the Winsock error itself.
    if (outOfResources(rc)) return fail(FailureKind::Io, socketErrorText(rc));
    return fail(FailureKind::Resolve, socketErrorText(rc));
}

void nameResolverThread() {}

// Retry is never returned here. WSAESHUTDOWN is what a send gets after this side called
// shutdownSocket(), so a cancelled transfer also looks like PeerGone.
SocketError classifySocketError(int err) {
    switch (err) {
        case WSAEWOULDBLOCK:
            return SocketError::WouldBlock;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN:
            return SocketError::PeerGone;
        case WSAEADDRNOTAVAIL:
            return SocketError::Starved;
        default:
            return outOfResources(err) ? SocketError::Starved : SocketError::Other;
    }
}

ConnectError classifyConnectError(int err) {
    switch (err) {
        case WSAECONNREFUSED:
            return ConnectError::Refused;
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
            return ConnectError::NoRoute;
        case WSAETIMEDOUT:
            return ConnectError::TimedOut;
        default:
            return ConnectError::Other;
    }
}

SocketHandle openStreamSocket(int family, int& err) {
    // Inheritance is refused at creation, which leaves no gap for a child process started by
    // another thread.
    const SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        err = WSAGetLastError();
        return kNoSocket;
    }
    err = 0;
    // Non-blocking mode needs a call of its own here. The waits and deadlines depend on it: on a
    // blocking socket connect() and recv() would hold the thread themselves.
    u_long nonBlocking = 1;
    (void)::ioctlsocket(s, FIONBIO, &nonBlocking);
    return static_cast<SocketHandle>(s);
}

void closeSocket(SocketHandle s) { ::closesocket(raw(s)); }

void shutdownSocket(SocketHandle s) { ::shutdown(raw(s), SD_BOTH); }

void setNoDelay(SocketHandle s) {
    BOOL one = TRUE;
    (void)::setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
}

int startConnect(SocketHandle s, const SocketAddress& to) {
    return ::connect(raw(s), reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0
               ? 0
               : WSAGetLastError();
}

// Winsock reports a started connect with the same code as a full send buffer, so this is only
// meaningful for what startConnect() returned.
bool connectInProgress(int err) { return err == WSAEWOULDBLOCK; }

// Called after waitForSocket() says Ready, which covers a failed connect as well as a finished
// one; the socket's own error tells them apart.
int connectResult(SocketHandle s) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        err = WSAGetLastError();
    return err;
}

// SOCKET_ERROR is -1, so n already has the form the callers expect. It can be less than size, both
// from chunk() and from a partial send.
long sendSome(SocketHandle s, const std::uint8_t* p, std::size_t size, int& err) {
    const int n = ::send(raw(s), reinterpret_cast<const char*>(p), chunk(size), 0);
    err = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    return n;
}

long receiveSome(SocketHandle s, std::uint8_t* p, std::size_t size, int& err) {
    const int n = ::recv(raw(s), reinterpret_cast<char*>(p), chunk(size), 0);
    err = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    return n;
}

SocketWaker::SocketWaker() = default;
SocketWaker::~SocketWaker() = default;
// There is nothing to create, so this reports success and lets the caller go on without a handle.
int SocketWaker::ensure() { return 0; }
// No wait here ever returns Woken; a cancel is noticed between slices.
void SocketWaker::raise() {}

SocketWait waitForSocket(SocketHandle s, bool forWrite, const SocketWaker&, Deadline deadline,
                         int& err) {
    const auto now = Clock::now();
    // A passed deadline gives Pending without looking at the socket.
    if (now >= deadline) return SocketWait::Pending;
    const auto left = std::min<Clock::duration>(kSlice, deadline - now);
    // The cast drops fractions, so one microsecond is added to keep a tiny remainder from becoming
    // a zero timeout. A full slice gives 20001, split below into 0 s and 20001 us.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(raw(s), &ready);
    FD_SET(raw(s), &failed);  // a connect that failed shows here, not as writable
    // Winsock ignores the first argument, so no highest descriptor is worked out.
    const int rc = forWrite ? ::select(0, nullptr, &ready, &failed, &tv)
                            : ::select(0, &ready, nullptr, &failed, &tv);
    if (rc == SOCKET_ERROR) {
        err = WSAGetLastError();
        return SocketWait::Failed;
    }
    // The count includes the failed set, so a refused connect ends the wait as Ready. Pending may
    // only mean that the slice is over, not the deadline.
    return rc > 0 ? SocketWait::Ready : SocketWait::Pending;
}

}  // namespace tarnwick::smb
