#pragma once
// Transport over TCP: name resolution on a helper thread bounded by the
// connect deadline, a non-blocking connect, and waits that cancel() ends
// (socket.h has what differs between systems).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/smb/socket.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

class TcpTransport final : public Transport {
  public:
    // Fails only when the system has no sockets for this process at all; what
    // cannot be had now is asked for again at connect(), which then reports
    // the system's reason (Io).
    [[nodiscard]] static Expected<std::unique_ptr<TcpTransport>> create();
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    [[nodiscard]] Status connect(const std::string& host, std::uint16_t port,
                                 Deadline deadline) override;
    [[nodiscard]] Status send(ByteView bytes, Deadline deadline) override;
    [[nodiscard]] Status receive(std::uint8_t* out, std::size_t size, Deadline deadline) override;
    void cancel() override;
    void close() override;

  private:
    TcpTransport() = default;
    [[nodiscard]] Status ensureWaker();
    // Waits until the socket is ready (for writing when forWrite), the
    // deadline passes, or cancel().
    [[nodiscard]] Status wait(bool forWrite, Deadline deadline, FailureKind onTimeout);
    // Moves size bytes through step (bytes moved, 0 at the peer's end, or -1
    // with the error), waiting whenever the socket would block.
    [[nodiscard]] Status transfer(std::size_t size, bool sending, Deadline deadline,
                                  const std::function<long(std::size_t done, int& err)>& step);

    std::atomic<bool> cancelled_{false};
    std::mutex socketMutex_;  // guards socket_ and waker_ against cancel() from another thread
    SocketWaker waker_;
    SocketHandle socket_ = kNoSocket;
};

}  // namespace tarnwick::smb
