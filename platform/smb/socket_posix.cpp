// POSIX sockets; an eventfd wakes a poll() at once.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/smb/socket.h"

namespace tarnwick::smb {

namespace {

int fd(SocketHandle s) { return static_cast<int>(s); }

// Turns the time left into poll()'s timeout. A passed deadline gives 0, which makes poll() look
// once without blocking; a negative value would make it wait forever. With 250.6 ms left the cast
// yields 250 and the result is 251. The cap keeps the value inside an int, and a wait cut short by
// it simply comes back as Pending.
int msUntil(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // Round up so a wait never ends a hair before its deadline.
    return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

}  // namespace

bool socketsReady() { return true; }

// The message may point into buf or at static text, so it is copied into the returned string
// before buf goes away.
std::string socketErrorText(int err) {
    char buf[128];
    // GNU strerror_r returns the message pointer.
    return strerror_r(err, buf, sizeof buf);
}

bool outOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
}

Failure lookupFailure(int rc, int err) {
    // Out of memory or descriptors says nothing about the name; glibc says
    // "not known" when it could not open its files or sockets: the errno
    // left behind tells.
    if (rc == EAI_MEMORY) return fail(FailureKind::Io, gai_strerror(rc));
    // The errno is tested even when rc names another error: EAI_NONAME with EMFILE left behind
    // becomes Io, not Resolve.
    if (rc == EAI_SYSTEM || outOfResources(err)) return fail(FailureKind::Io, socketErrorText(err));
    return fail(FailureKind::Resolve, gai_strerror(rc));
}

void nameResolverThread() {
    // A name of its own: it may outlive the probe that started it, and must not
    // pass for one of the engine's workers.
    pthread_setname_np(pthread_self(), "tw-resolve");
}

SocketError classifySocketError(int err) {
    switch (err) {
        case EINTR:
            return SocketError::Retry;
        // The two names share one value on Linux, and a second label with the same value would not
        // compile, hence the guard below.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return SocketError::WouldBlock;
        case EPIPE:
        case ECONNRESET:
            return SocketError::PeerGone;
        // EADDRNOTAVAIL from connect: no local port left to bind.
        case EADDRNOTAVAIL:
            return SocketError::Starved;
        default:
            return outOfResources(err) ? SocketError::Starved : SocketError::Other;
    }
}

// Running out of descriptors or memory comes out as Other here; classifySocketError() is the one
// that tells it as Starved.
ConnectError classifyConnectError(int err) {
    switch (err) {
        case ECONNREFUSED:
            return ConnectError::Refused;
        case EHOSTUNREACH:
        case ENETUNREACH:
            return ConnectError::NoRoute;
        case ETIMEDOUT:
            return ConnectError::TimedOut;
        default:
            return ConnectError::Other;
    }
}

// Both flags are set by socket() itself, so no fork and exec on another thread can slip in before
// close-on-exec is on.
SocketHandle openStreamSocket(int family, int& err) {
    const int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    err = s < 0 ? errno : 0;
    return s < 0 ? kNoSocket : s;
}

void closeSocket(SocketHandle s) { ::close(fd(s)); }

// The descriptor stays open, so a thread still polling it cannot meet a reused number.
// closeSocket() has to wait until that thread is done.
void shutdownSocket(SocketHandle s) { ::shutdown(fd(s), SHUT_RDWR); }

// Small messages then go out without waiting for earlier data to be acknowledged. A failure costs
// only speed, so it is ignored.
void setNoDelay(SocketHandle s) {
    int one = 1;
    (void)::setsockopt(fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int startConnect(SocketHandle s, const SocketAddress& to) {
    return ::connect(fd(s), reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0 ? 0
                                                                                            : errno;
}

bool connectInProgress(int err) { return err == EINPROGRESS; }

// Reading SO_ERROR also clears it, so the first answer must be kept: a second call could return 0
// for a connect that failed.
int connectResult(SocketHandle s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
}

// Without MSG_NOSIGNAL, sending on a closed connection would raise SIGPIPE and could end the
// process; with it the call fails with EPIPE, which is classified as PeerGone. Fewer bytes than
// size may be taken.
long sendSome(SocketHandle s, const std::uint8_t* p, std::size_t size, int& err) {
    const ssize_t n = ::send(fd(s), p, size, MSG_NOSIGNAL);
    err = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

// Ask for at least one byte: a zero-sized read also returns 0, which reads as the peer's end.
long receiveSome(SocketHandle s, std::uint8_t* p, std::size_t size, int& err) {
    const ssize_t n = ::recv(fd(s), p, size, 0);
    err = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

SocketWaker::SocketWaker() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWaker::~SocketWaker() {
    if (handle_ >= 0) ::close(fd(handle_));
}

// Tries again when the constructor got no eventfd, and keeps the one it has otherwise. raise()
// does nothing without a handle, so this must succeed before a wait can count on being woken.
int SocketWaker::ensure() {
    if (handle_ >= 0) return 0;
    const int e = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (e < 0) return errno;
    handle_ = e;
    return 0;
}

// Adds 1 to the eventfd's counter, which nothing here reads back, so it stays readable and later
// waits return Woken too. Raising twice only makes the counter 2.
void SocketWaker::raise() {
    if (handle_ < 0) return;
    std::uint64_t one = 1;
    ssize_t n = ::write(fd(handle_), &one, sizeof one);
    (void)n;
}

SocketWait waitForSocket(SocketHandle s, bool forWrite, const SocketWaker& waker, Deadline deadline,
                         int& err) {
    // poll() skips a negative descriptor and leaves its revents at 0, so a waker without a handle
    // just never fires.
    pollfd fds[2] = {{fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                     {fd(waker.handle()), POLLIN, 0}};
    const int rc = ::poll(fds, 2, msUntil(deadline));
    if (rc < 0) {
        err = errno;
        // A signal is not a failure: the caller waits again with the time recomputed from the same
        // deadline.
        return err == EINTR ? SocketWait::Pending : SocketWait::Failed;
    }
    // The waker is looked at before the socket, so a cancel wins even when data is ready as well.
    if (fds[1].revents != 0) return SocketWait::Woken;
    if (rc == 0) return SocketWait::Pending;
    // Errors and hang-ups set revents without being asked for, so Ready can also mean a broken
    // socket; the next send, receive or connectResult() tells which.
    return fds[0].revents != 0 ? SocketWait::Ready : SocketWait::Pending;
}

}  // namespace tarnwick::smb
