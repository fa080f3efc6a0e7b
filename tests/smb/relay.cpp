#include "tests/smb/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/smb/frame.h"

namespace tarnwick::smb::testing {

namespace {

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Takes every whole frame off the front of buf.
std::vector<Bytes> takeFrames(Bytes& buf) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (buf.size() - at >= 4) {
        const std::size_t len =
            (std::size_t(buf[at + 1]) << 16) | (std::size_t(buf[at + 2]) << 8) | buf[at + 3];
        if (buf.size() - at - 4 < len) break;
        out.emplace_back(buf.begin() + at + 4, buf.begin() + at + 4 + len);
        at += 4 + len;
    }
    buf.erase(buf.begin(), buf.begin() + at);
    return out;
}

}  // namespace

Command commandOf(const Bytes& frame) {
    auto h = decodeHeader(frame);
    return h.ok() ? h.value().command : Command::Negotiate;
}

std::uint32_t statusOf(const Bytes& frame) {
    auto h = decodeHeader(frame);
    return h.ok() ? h.value().status : 0;
}

Relay::Relay(std::string upstreamAddress, int upstreamPort, Hook hook,
             const std::string& listenAddress)
    : upstreamAddress_(std::move(upstreamAddress)),
      upstreamPort_(upstreamPort),
      listenAddress_(listenAddress),
      hook_(std::move(hook)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, listenAddress_.c_str(), &a.sin_addr) != 1)
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    (void)::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listenFd_, 16) == 0) {
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

std::string Relay::endpoint() const { return listenAddress_ + ":" + std::to_string(port_); }

void Relay::waitUntilClosed() const {
    for (int i = 0; i < 300 && (open_ > 0 || connections_ == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<Header> Relay::clientMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientMessages_;
}

void Relay::note(Direction d, const Bytes& frame) {
    if (d != Direction::ToServer) return;
    if (frameKind(frame) != FrameKind::Plain) {
        // Sealed: one message as far as the relay can tell.
        std::lock_guard<std::mutex> lock(mutex_);
        Header h;
        h.command = Command::Negotiate;
        h.flags = 0xFFFFFFFF;
        clientMessages_.push_back(h);
        return;
    }
    std::size_t at = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    while (at < frame.size()) {
        auto h = decodeHeader(ByteView(frame.data() + at, frame.size() - at));
        if (!h.ok()) break;
        clientMessages_.push_back(h.value());
        if (h.value().nextCommand == 0) break;
        at += h.value().nextCommand;
    }
}

void Relay::run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        ++open_;
        serve(client);
        ::close(client);
        --open_;
    }
}

void Relay::serve(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
    ::inet_pton(AF_INET, upstreamAddress_.c_str(), &a.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        return;
    }
    int one = 1;
    (void)::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Bytes fromClient, fromServer;
    bool serverSpoke = true;  // the first send is a burst
    std::uint8_t buf[65536];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents) break;
        // The client's bytes first, so that what it sent without waiting
        // counts as one burst even when a reply came meanwhile.
        if (fds[0].revents) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            fromClient.insert(fromClient.end(), buf, buf + n);
            for (Bytes& f : takeFrames(fromClient)) {
                std::optional<Bytes> out = hook_ ? hook_(Direction::ToServer, std::move(f))
                                                 : std::optional<Bytes>(std::move(f));
                if (!out) continue;
                if (serverSpoke) {
                    ++bursts_;
                    serverSpoke = false;
                }
                note(Direction::ToServer, *out);
                Bytes wire = framePrefix(out->size());
                wire.insert(wire.end(), out->begin(), out->end());
                if (!writeAll(server, wire.data(), wire.size())) goto done;
            }
        }
        if (fds[1].revents) {
            ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0) break;
            fromServer.insert(fromServer.end(), buf, buf + n);
            for (Bytes& f : takeFrames(fromServer)) {
                std::optional<Bytes> out = hook_ ? hook_(Direction::ToClient, std::move(f))
                                                 : std::optional<Bytes>(std::move(f));
                if (!out) continue;
                serverSpoke = true;
                Bytes wire = framePrefix(out->size());
                wire.insert(wire.end(), out->begin(), out->end());
                if (!writeAll(client, wire.data(), wire.size())) goto done;
            }
        }
    }
done:
    ::close(server);
}

}  // namespace tarnwick::smb::testing
