#pragma once
// Transport over TCP: name resolution on a helper thread bounded by the
// connect deadline, a non-blocking connect, poll() with an eventfd that
// cancel() raises.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/smb/transport.h"

namespace tarnwick::smb {

class TcpTransport final : public Transport {
  public:
    // Never fails: a descriptor that cannot be had now is asked for again at
    // connect(), which then reports the system's reason (Io).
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
    explicit TcpTransport(int cancelFd) : cancelFd_(cancelFd) {}
    [[nodiscard]] Status ensureCancelFd();
    // Waits until fd is ready for events, the deadline passes, or cancel().
    [[nodiscard]] Status wait(int fd, short events, Deadline deadline, FailureKind onTimeout);

    int cancelFd_;  // set under fdMutex_
    std::atomic<bool> cancelled_{false};
    std::mutex fdMutex_;  // guards fd_ against cancel() from another thread
    int fd_ = -1;
};

}  // namespace tarnwick::smb
