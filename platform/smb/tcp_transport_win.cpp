// Winsock has no eventfd to wake a wait: select() waits in short slices and
// looks at the cancel flag between them; cancel() also shuts the socket down.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/smb/resolver.h"
#include "platform/smb/tcp_transport.h"
#include "platform/smb/winsock.h"

namespace tarnwick::smb {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(20);

// Windows keeps socket handles within 32 bits, so they fit the int member.
SOCKET asSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

bool winsockReady() {
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string winsockErrorText(int err) {
    char buf[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(err), 0, buf, sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(err);
    return text;
}

Expected<std::unique_ptr<TcpTransport>> TcpTransport::create() {
    if (!winsockReady()) return fail(FailureKind::Io, "Winsock is not available");
    return std::unique_ptr<TcpTransport>(new TcpTransport(-1));
}

TcpTransport::~TcpTransport() { close(); }

Status TcpTransport::ensureCancelFd() { return {}; }

void TcpTransport::cancel() {
    cancelled_ = true;
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (fd_ >= 0) ::shutdown(asSocket(fd_), SD_BOTH);
}

void TcpTransport::close() {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (fd_ >= 0) {
        ::closesocket(asSocket(fd_));
        fd_ = -1;
    }
}

// events: POLLIN to read, POLLOUT to write or finish a connect.
Status TcpTransport::wait(int fd, short events, Deadline deadline, FailureKind onTimeout) {
    const SOCKET s = asSocket(fd);
    for (;;) {
        if (cancelled_) return fail(FailureKind::Cancelled);
        const auto now = Clock::now();
        if (now >= deadline) return fail(onTimeout, "timed out");
        const auto left = std::min<Clock::duration>(kSlice, deadline - now);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
        timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);  // a connect that failed shows here, not as writable
        const int rc = (events & POLLIN) != 0 ? ::select(0, &ready, nullptr, &failed, &tv)
                                              : ::select(0, nullptr, &ready, &failed, &tv);
        if (rc == SOCKET_ERROR) return fail(FailureKind::Io, winsockErrorText(WSAGetLastError()));
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (rc > 0) return {};
    }
}

Status TcpTransport::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
    close();
    if (cancelled_) return fail(FailureKind::Cancelled);
    auto addresses = resolveHost(host, port, deadline, cancelled_);
    if (!addresses.ok()) return addresses.error();

    Failure last = fail(FailureKind::Unreachable, "no address");
    for (const SocketAddress& a : addresses.value()) {
        const SOCKET s = WSASocketW(a.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            const int err = WSAGetLastError();
            if (outOfResources(err)) return fail(FailureKind::Io, winsockErrorText(err));
            last = fail(FailureKind::Unreachable, winsockErrorText(err));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(fdMutex_);
            fd_ = static_cast<int>(s);
        }
        u_long nonBlocking = 1;
        BOOL one = TRUE;
        (void)::ioctlsocket(s, FIONBIO, &nonBlocking);
        (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                           sizeof one);
        const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
        const int err = rc == 0 ? 0 : WSAGetLastError();
        if (rc != 0 && err != WSAEWOULDBLOCK) {
            close();
            if (outOfResources(err) || err == WSAEADDRNOTAVAIL)
                return fail(FailureKind::Io, winsockErrorText(err));
            last = fail(FailureKind::Unreachable, winsockErrorText(err));
            continue;
        }
        if (rc != 0) {
            Status ready = wait(fd_, POLLOUT, deadline, FailureKind::Unreachable);
            if (!ready.ok()) {
                close();
                if (ready.error().kind == FailureKind::Cancelled) return ready;
                return fail(FailureKind::Unreachable, "connect timed out");
            }
            int soErr = 0;
            int len = sizeof soErr;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
                soErr = WSAGetLastError();
            if (soErr != 0) {
                last = fail(FailureKind::Unreachable, winsockErrorText(soErr));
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
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
        const int n =
            ::send(asSocket(fd_), reinterpret_cast<const char*>(bytes.data() + sent), chunk, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            Status ready = wait(fd_, POLLOUT, deadline, FailureKind::Timeout);
            if (!ready.ok()) return ready;
            continue;
        }
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN)
            return fail(FailureKind::Closed);
        return fail(FailureKind::Io, winsockErrorText(err));
    }
    return {};
}

Status TcpTransport::receive(std::uint8_t* out, std::size_t size, Deadline deadline) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (fd_ < 0) return fail(FailureKind::Closed, "not connected");
    std::size_t got = 0;
    while (got < size) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size - got, 1 << 20));
        const int n = ::recv(asSocket(fd_), reinterpret_cast<char*>(out + got), chunk, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return cancelled_ ? fail(FailureKind::Cancelled) : fail(FailureKind::Closed);
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            Status ready = wait(fd_, POLLIN, deadline, FailureKind::Timeout);
            if (!ready.ok()) return ready;
            continue;
        }
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN)
            return fail(FailureKind::Closed);
        return fail(FailureKind::Io, winsockErrorText(err));
    }
    return {};
}

}  // namespace tarnwick::smb
