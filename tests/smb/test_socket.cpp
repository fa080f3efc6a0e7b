#include "tests/smb/test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <vector>

namespace tarnwick::smb::testing {

namespace {

#ifdef _WIN32
using AddressLength = int;
constexpr int kNoSignal = 0;
SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }
SocketHandle newSocket() {
    if (!socketsReady()) return kNoSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}
void setNonBlocking(SocketHandle s) {
    u_long on = 1;
    (void)::ioctlsocket(raw(s), FIONBIO, &on);
}
#else
using AddressLength = socklen_t;
constexpr int kNoSignal = MSG_NOSIGNAL;
int raw(SocketHandle s) { return static_cast<int>(s); }
SocketHandle newSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kNoSocket : fd;
}
void setNonBlocking(SocketHandle s) {
    (void)::fcntl(raw(s), F_SETFL, ::fcntl(raw(s), F_GETFL) | O_NONBLOCK);
}
#endif

bool ipv4(const std::string& address, std::uint16_t port, sockaddr_in& a) {
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1;
}

}  // namespace

SocketHandle listenTcp(const std::string& address, int backlog, std::uint16_t& port) {
    sockaddr_in a{};
    if (!ipv4(address, 0, a)) return kNoSocket;
    const SocketHandle s = newSocket();
    if (s == kNoSocket) return kNoSocket;
    AddressLength len = sizeof a;
    if (::bind(raw(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(raw(s), backlog) != 0 ||
        ::getsockname(raw(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    port = ntohs(a.sin_port);
    return s;
}

SocketHandle connectTcp(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    if (!ipv4(address, port, a)) return kNoSocket;
    const SocketHandle s = newSocket();
    if (s == kNoSocket) return kNoSocket;
    if (::connect(raw(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    return s;
}

SocketHandle startConnectTcp(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    if (!ipv4(address, port, a)) return kNoSocket;
    const SocketHandle s = newSocket();
    if (s == kNoSocket) return kNoSocket;
    setNonBlocking(s);
    // In progress is the expected answer; any other is seen by whoever uses it.
    (void)::connect(raw(s), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

SocketHandle acceptTcp(SocketHandle listener) {
#ifdef _WIN32
    const SOCKET s = ::accept(raw(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
#else
    const int fd = ::accept4(raw(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
#endif
}

void closeSocket(SocketHandle s) {
    if (s != kNoSocket) smb::closeSocket(s);
}

long receiveSome(SocketHandle s, std::uint8_t* buf, std::size_t size) {
    const int chunk = static_cast<int>(size > (1u << 20) ? (1u << 20) : size);
    return static_cast<long>(::recv(raw(s), reinterpret_cast<char*>(buf), chunk, 0));
}

std::size_t sendAll(SocketHandle s, const std::uint8_t* p, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const int chunk = static_cast<int>(size - sent > (1u << 20) ? (1u << 20) : size - sent);
        const long n = static_cast<long>(
            ::send(raw(s), reinterpret_cast<const char*>(p + sent), chunk, kNoSignal));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

bool waitReadable(const SocketHandle* sockets, bool* ready, int count, int timeoutMs) {
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        fds[i].fd = raw(sockets[i]);
        fds[i].events = POLLIN;
        ready[i] = false;
    }
#ifdef _WIN32
    const int rc = ::WSAPoll(fds.data(), static_cast<ULONG>(count), timeoutMs);
#else
    const int rc = ::poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
#endif
    if (rc <= 0) return false;
    for (int i = 0; i < count; ++i) ready[i] = fds[i].revents != 0;
    return true;
}

}  // namespace tarnwick::smb::testing
