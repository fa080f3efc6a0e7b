#include "tests/smb/relay.h"

#include <cstring>

#include "platform/smb/frame.h"

namespace tarnwick::smb::testing {

namespace {

// How soon the relay's thread sees that it is to stop.
constexpr int kStopSliceMs = 20;

bool writeAll(SocketHandle s, const std::uint8_t* p, std::size_t n) {
    return sendAll(s, p, n) == n;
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
    listen_ = listenTcp(listenAddress_, 16, port_);
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop_ = true;
    thread_.join();
    closeSocket(listen_);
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
    if (listen_ == kNoSocket) return;
    while (!stop_) {
        bool ready = false;
        if (!waitReadable(&listen_, &ready, 1, kStopSliceMs) || !ready) continue;
        const SocketHandle client = acceptTcp(listen_);
        if (client == kNoSocket) continue;
        ++connections_;
        ++open_;
        serve(client);
        closeSocket(client);
        --open_;
    }
}

void Relay::serve(SocketHandle client) {
    const SocketHandle server =
        connectTcp(upstreamAddress_, static_cast<std::uint16_t>(upstreamPort_));
    if (server == kNoSocket) return;
    setNoDelay(server);
    setNoDelay(client);
    Bytes fromClient, fromServer;
    bool serverSpoke = true;  // the first send is a burst
    std::uint8_t buf[65536];
    while (!stop_) {
        const SocketHandle both[2] = {client, server};
        bool ready[2] = {false, false};
        if (!waitReadable(both, ready, 2, kStopSliceMs)) continue;
        // The client's bytes first, so that what it sent without waiting
        // counts as one burst even when a reply came meanwhile.
        if (ready[0]) {
            const long n = receiveSome(client, buf, sizeof buf);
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
        if (ready[1]) {
            const long n = receiveSome(server, buf, sizeof buf);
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
    closeSocket(server);
}

}  // namespace tarnwick::smb::testing
