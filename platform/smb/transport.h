#pragma once
// The byte stream under a session: connect, send and receive, each bounded by
// a deadline, and a cancel that any thread may call. The TCP implementation is
// the real one; tests script a peer in memory.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Owned by one session; used from one thread, except cancel().
class Transport {
  public:
    virtual ~Transport() = default;
    // Resolves host and connects to port. Resolve, Unreachable or Cancelled.
    [[nodiscard]] virtual Status connect(const std::string& host, std::uint16_t port,
                                         Deadline deadline) = 0;
    // Sends all bytes, or fails (Timeout, Closed, Io, Cancelled).
    [[nodiscard]] virtual Status send(ByteView bytes, Deadline deadline) = 0;
    // Reads exactly out.size() bytes into out, or fails like send().
    [[nodiscard]] virtual Status receive(std::uint8_t* out, std::size_t size,
                                         Deadline deadline) = 0;
    // Makes every pending and later call fail at once with Cancelled and
    // shuts the connection down. Thread-safe, idempotent.
    virtual void cancel() = 0;
    // Drops the connection (the owner's thread only).
    virtual void close() = 0;
};

}  // namespace tarnwick::smb
