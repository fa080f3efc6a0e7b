#pragma once
// A transport with a scripted peer in the same process, for tests and fuzzing:
// every frame the client sends goes to the peer, whose answer bytes become
// what the client reads next. A read that finds too few bytes ends as the
// peer wants: Timeout (a silent peer) or Closed.

#include <deque>
#include <functional>

#include "platform/smb/transport.h"

namespace tarnwick::smb {

class MemoryTransport final : public Transport {
  public:
    // The peer gets each sent buffer and returns the bytes it answers with
    // (possibly none). Called on the client's thread.
    using Peer = std::function<Bytes(ByteView sent)>;
    explicit MemoryTransport(Peer peer) : peer_(std::move(peer)) {}

    // When the scripted answers run out: true = the peer closed, false = silent.
    void setClosedWhenDrained(bool closed) { closedWhenDrained_ = closed; }
    // Makes connect() fail with this failure.
    void failConnect(Failure f) {
        connectFailure_ = std::move(f);
        hasConnectFailure_ = true;
    }
    // Counts connect() calls into *counter (owned by the caller).
    void countConnects(int* counter) { connects_ = counter; }
    // Bytes queued for the client before it sends anything.
    void preload(ByteView bytes) { inbound_.insert(inbound_.end(), bytes.begin(), bytes.end()); }

    [[nodiscard]] Status connect(const std::string& host, std::uint16_t port,
                                 Deadline deadline) override;
    [[nodiscard]] Status send(ByteView bytes, Deadline deadline) override;
    [[nodiscard]] Status receive(std::uint8_t* out, std::size_t size, Deadline deadline) override;
    void cancel() override { cancelled_ = true; }
    void close() override { connected_ = false; }

  private:
    Peer peer_;
    std::deque<std::uint8_t> inbound_;
    bool closedWhenDrained_ = true;
    bool hasConnectFailure_ = false;
    Failure connectFailure_;
    int* connects_ = nullptr;
    bool connected_ = false;
    bool cancelled_ = false;
};

}  // namespace tarnwick::smb
