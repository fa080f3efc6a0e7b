#include "tests/smb/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::smb::testing {

namespace {

int listenOnLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::function<Bytes(ByteView)> answer, long stallAfter)
    : answer_(std::move(answer)), stallAfter_(stallAfter) {
    listenFd_ = listenOnLoopback(port_);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

void LoopbackPeer::run() {
    int conn = -1;
    long written = 0;
    for (;;) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {conn >= 0 ? conn : listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) break;
        if (!fds[1].revents) continue;
        if (conn < 0) {
            conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) ++connections_;
            written = 0;
            continue;
        }
        std::uint8_t buf[65536];
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(conn);
            conn = -1;
            continue;
        }
        if (stallAfter_ >= 0 && written >= stallAfter_) continue;
        Bytes out = answer_ ? answer_(ByteView(buf, static_cast<std::size_t>(n))) : Bytes();
        std::size_t len = out.size();
        if (stallAfter_ >= 0 && written + static_cast<long>(len) > stallAfter_) {
            len = static_cast<std::size_t>(stallAfter_ - written);
        }
        std::size_t sent = 0;
        while (sent < len) {
            ssize_t k = ::send(conn, out.data() + sent, len - sent, MSG_NOSIGNAL);
            if (k <= 0) break;
            sent += static_cast<std::size_t>(k);
        }
        written += static_cast<long>(sent);
    }
    if (conn >= 0) ::close(conn);
}

std::uint16_t closedLoopbackPort() {
    std::uint16_t port = 0;
    int fd = listenOnLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace tarnwick::smb::testing
