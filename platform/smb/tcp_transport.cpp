#include "platform/smb/tcp_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/smb/resolver.h"

namespace tarnwick::smb {

namespace {

int msUntil(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // Round up so a wait never ends a hair before its deadline.
    return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

std::string errnoText(int err) {
    char buf[128];
    // GNU strerror_r returns the message pointer.
    return strerror_r(err, buf, sizeof buf);
}

}  // namespace

Expected<std::unique_ptr<TcpTransport>> TcpTransport::create() {
    return std::unique_ptr<TcpTransport>(new TcpTransport(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
}

TcpTransport::~TcpTransport() {
    close();
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

Status TcpTransport::ensureCancelFd() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (cancelFd_ >= 0) return {};
    cancelFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0) return fail(FailureKind::Io, errnoText(errno));
    if (cancelled_) {
        std::uint64_t one = 1;
        ssize_t n = ::write(cancelFd_, &one, sizeof one);
        (void)n;
    }
    return {};
}

void TcpTransport::cancel() {
    cancelled_ = true;
    std::uint64_t one = 1;
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (cancelFd_ >= 0) {
        ssize_t n = ::write(cancelFd_, &one, sizeof one);
        (void)n;
    }
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpTransport::close() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Status TcpTransport::wait(int fd, short events, Deadline deadline, FailureKind onTimeout) {
    for (;;) {
        if (cancelled_) return fail(FailureKind::Cancelled);
        pollfd fds[2] = {{fd, events, 0}, {cancelFd_, POLLIN, 0}};
        int timeout = msUntil(deadline);
        if (timeout == 0) return fail(onTimeout, "timed out");
        int rc = ::poll(fds, 2, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return fail(FailureKind::Io, errnoText(errno));
        }
        if (fds[1].revents != 0 || cancelled_) return fail(FailureKind::Cancelled);
        if (rc == 0) continue;  // the deadline check above ends it
        if (fds[0].revents != 0) return {};
    }
}

Status TcpTransport::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
    close();
    if (cancelled_) return fail(FailureKind::Cancelled);
    Status ready = ensureCancelFd();
    if (!ready.ok()) return ready;
    auto addresses = resolveHost(host, port, deadline, cancelled_);
    if (!addresses.ok()) return addresses.error();

    Failure last = fail(FailureKind::Unreachable, "no address");
    for (const SocketAddress& a : addresses.value()) {
        int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (outOfResources(errno)) return fail(FailureKind::Io, errnoText(errno));
            last = fail(FailureKind::Unreachable, errnoText(errno));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(fdMutex_);
            fd_ = fd;
        }
        int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
        if (rc != 0 && errno != EINPROGRESS) {
            // EADDRNOTAVAIL from connect: no local port left to bind.
            if (outOfResources(errno) || errno == EAGAIN || errno == EADDRNOTAVAIL) {
                const int err = errno;
                close();
                return fail(FailureKind::Io, errnoText(err));
            }
            last = fail(FailureKind::Unreachable, errnoText(errno));
            close();
            continue;
        }
        if (rc != 0) {
            Status ready = wait(fd, POLLOUT, deadline, FailureKind::Unreachable);
            if (!ready.ok()) {
                close();
                if (ready.error().kind == FailureKind::Cancelled) return ready;
                return fail(FailureKind::Unreachable, "connect timed out");
            }
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0) {
                last = fail(FailureKind::Unreachable, errnoText(err));
                close();
                continue;
            }
        }
        if (cancelled_) {
            close();
            return fail(FailureKind::Cancelled);
        }
        return {};
    }
    return last;
}

Status TcpTransport::send(ByteView bytes, Deadline deadline) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (fd_ < 0) return fail(FailureKind::Closed, "not connected");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Status ready = wait(fd_, POLLOUT, deadline, FailureKind::Timeout);
            if (!ready.ok()) return ready;
            continue;
        }
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return fail(FailureKind::Closed);
        return fail(FailureKind::Io, errnoText(errno));
    }
    return {};
}

Status TcpTransport::receive(std::uint8_t* out, std::size_t size, Deadline deadline) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (fd_ < 0) return fail(FailureKind::Closed, "not connected");
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd_, out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return cancelled_ ? fail(FailureKind::Cancelled) : fail(FailureKind::Closed);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Status ready = wait(fd_, POLLIN, deadline, FailureKind::Timeout);
            if (!ready.ok()) return ready;
            continue;
        }
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (errno == ECONNRESET) return fail(FailureKind::Closed);
        return fail(FailureKind::Io, errnoText(errno));
    }
    return {};
}

}  // namespace tarnwick::smb
