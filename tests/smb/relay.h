#pragma once
// A rewriting TCP relay on 127.0.0.1 in front of a real server, as a man in
// the middle sees the traffic: every direct-TCP frame in either direction
// goes through a hook that may rewrite or drop it. It also counts the
// client's bursts (sends after the server last spoke), i.e. round trips.
// With a delay it stands for a long path: every frame reaches the other side
// that long after it came, and a new connection's first bytes one round trip
// later still, as after a TCP handshake over that path.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/smb/bytes.h"
#include "platform/smb/smb2_header.h"
#include "tests/smb/test_socket.h"

namespace tarnwick::smb::testing {

enum class Direction { ToServer, ToClient };

class Relay {
  public:
    // frame is without its 4-byte prefix; return nullopt to drop it. The
    // hook runs on the relay's thread.
    using Hook = std::function<std::optional<Bytes>(Direction, Bytes frame)>;

    // Listens on a free port of listenAddress (an IPv4 loopback address).
    Relay(std::string upstreamAddress, int upstreamPort, Hook hook = {},
          const std::string& listenAddress = "127.0.0.1",
          std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // "address:port", for a share path.
    [[nodiscard]] std::string endpoint() const;

    [[nodiscard]] int connections() const { return connections_; }
    // Waits (up to a few seconds) until no connection is open any more.
    void waitUntilClosed() const;
    // Client bursts over all connections.
    [[nodiscard]] int clientBursts() const { return bursts_; }
    // Round trips over all connections: each connection's TCP handshake and
    // every burst the server answered before the client sent again or hung
    // up (a burst the client does not wait for costs none).
    [[nodiscard]] int roundTrips() const { return roundTrips_; }
    // Every plain message the client sent (after the hook), in order.
    [[nodiscard]] std::vector<Header> clientMessages() const;

  private:
    void run();
    void serve(SocketHandle client);
    void note(Direction d, const Bytes& frame);

    std::string upstreamAddress_;
    int upstreamPort_;
    std::string listenAddress_;
    Hook hook_;
    std::chrono::milliseconds delay_;
    SocketHandle listen_ = kNoSocket;
    std::atomic<bool> stop_{false};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> bursts_{0};
    std::atomic<int> roundTrips_{0};
    std::atomic<int> open_{0};
    mutable std::mutex mutex_;
    std::vector<Header> clientMessages_;
    std::thread thread_;
};

// A message's header field at offset, for hooks that rewrite replies.
[[nodiscard]] Command commandOf(const Bytes& frame);
[[nodiscard]] std::uint32_t statusOf(const Bytes& frame);

}  // namespace tarnwick::smb::testing
