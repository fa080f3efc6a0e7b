#include "tests/smb/relay.h"

#include <algorithm>
#include <cstring>
#include <deque>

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
             const std::string& listenAddress, std::chrono::milliseconds delay)
    : upstreamAddress_(std::move(upstreamAddress)),
      upstreamPort_(upstreamPort),
      listenAddress_(listenAddress),
      hook_(std::move(hook)),
      delay_(delay) {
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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point accepted = Clock::now();
    const SocketHandle server =
        connectTcp(upstreamAddress_, static_cast<std::uint16_t>(upstreamPort_));
    if (server == kNoSocket) return;
    ++roundTrips_;  // the handshake
    setNoDelay(server);
    setNoDelay(client);
    // What is on its way, each frame with when it arrives on the other side.
    struct InFlight {
        Clock::time_point due;
        Bytes wire;
    };
    std::deque<InFlight> toServer, toClient;
    // The handshake the relay stands in for: the client's first bytes leave
    // one round trip after the accept.
    const Clock::time_point firstDue = accepted + 2 * delay_;
    Bytes fromClient, fromServer;
    bool serverSpoke = true;  // the first send is a burst
    std::uint8_t buf[65536];
    const auto deliver = [&](std::deque<InFlight>& queue, SocketHandle to, bool toTheClient) {
        const Clock::time_point now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            if (!writeAll(to, queue.front().wire.data(), queue.front().wire.size())) return false;
            if (toTheClient && !serverSpoke) ++roundTrips_;  // the burst is answered
            if (toTheClient) serverSpoke = true;
            queue.pop_front();
        }
        return true;
    };
    while (!stop_) {
        if (!deliver(toServer, server, false) || !deliver(toClient, client, true)) break;
        int waitMs = kStopSliceMs;
        for (const auto* queue : {&toServer, &toClient}) {
            if (queue->empty()) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                queue->front().due - Clock::now());
            waitMs = std::max(0, std::min<int>(waitMs, static_cast<int>(left.count()) + 1));
        }
        const SocketHandle both[2] = {client, server};
        bool ready[2] = {false, false};
        if (!waitReadable(both, ready, 2, waitMs)) continue;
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
                toServer.push_back(InFlight{std::max(Clock::now(), firstDue) + delay_, wire});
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
                Bytes wire = framePrefix(out->size());
                wire.insert(wire.end(), out->begin(), out->end());
                toClient.push_back(InFlight{Clock::now() + delay_, wire});
            }
        }
    }
    // What is still on its way to the client arrives, as it would.
    while (!toClient.empty()) {
        std::this_thread::sleep_until(toClient.front().due);
        if (!deliver(toClient, client, true)) break;
    }
    closeSocket(server);
}

}  // namespace tarnwick::smb::testing
