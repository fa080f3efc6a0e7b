#pragma once
// A TCP peer on 127.0.0.1 (a free port) run by a thread of the test, so that
// the real TCP transport meets scripted answers and real deadlines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/smb/bytes.h"
#include "tests/smb/test_socket.h"

namespace tarnwick::smb::testing {

class LoopbackPeer {
  public:
    // answer gets each byte chunk read from the client and returns what to
    // write back. After stallAfter bytes have been written in total the peer
    // goes silent but keeps the connection open (negative: never).
    explicit LoopbackPeer(std::function<Bytes(ByteView)> answer, long stallAfter = -1);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int connections() const { return connections_; }

  private:
    void run();
    std::function<Bytes(ByteView)> answer_;
    long stallAfter_;
    SocketHandle listen_ = kNoSocket;
    std::atomic<bool> stop_{false};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: bound, then released.
[[nodiscard]] std::uint16_t closedLoopbackPort();

}  // namespace tarnwick::smb::testing
