#include "tests/smb/loopback_peer.h"

namespace tarnwick::smb::testing {

namespace {
// How soon the peer's thread sees that it is to stop.
constexpr int kStopSliceMs = 20;
}  // namespace

LoopbackPeer::LoopbackPeer(std::function<Bytes(ByteView)> answer, long stallAfter)
    : answer_(std::move(answer)), stallAfter_(stallAfter) {
    listen_ = listenTcp("127.0.0.1", 8, port_);
    thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    closeSocket(listen_);
}

void LoopbackPeer::run() {
    if (listen_ == kNoSocket) return;
    SocketHandle conn = kNoSocket;
    long written = 0;
    while (!stop_) {
        const SocketHandle waitOn = conn != kNoSocket ? conn : listen_;
        bool ready = false;
        if (!waitReadable(&waitOn, &ready, 1, kStopSliceMs) || !ready) continue;
        if (conn == kNoSocket) {
            conn = acceptTcp(listen_);
            if (conn != kNoSocket) ++connections_;
            written = 0;
            continue;
        }
        std::uint8_t buf[65536];
        const long n = receiveSome(conn, buf, sizeof buf);
        if (n <= 0) {
            closeSocket(conn);
            conn = kNoSocket;
            continue;
        }
        if (stallAfter_ >= 0 && written >= stallAfter_) continue;
        Bytes out = answer_ ? answer_(ByteView(buf, static_cast<std::size_t>(n))) : Bytes();
        std::size_t len = out.size();
        if (stallAfter_ >= 0 && written + static_cast<long>(len) > stallAfter_) {
            len = static_cast<std::size_t>(stallAfter_ - written);
        }
        written += static_cast<long>(sendAll(conn, out.data(), len));
    }
    closeSocket(conn);
}

std::uint16_t closedLoopbackPort() {
    std::uint16_t port = 0;
    closeSocket(listenTcp("127.0.0.1", 8, port));
    return port;
}

}  // namespace tarnwick::smb::testing
