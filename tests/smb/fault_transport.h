#pragma once
// A transport that fails one chosen call: the Nth send or receive, counted
// together from 1. Counting with failAt = 0 tells how many calls a probe makes.

#include <memory>

#include "platform/smb/transport.h"

namespace tarnwick::smb::testing {

class FaultTransport final : public Transport {
  public:
    FaultTransport(std::unique_ptr<Transport> inner, int failAt, int* calls)
        : inner_(std::move(inner)), failAt_(failAt), calls_(calls) {}

    Status connect(const std::string& host, std::uint16_t port, Deadline deadline) override;
    Status send(ByteView bytes, Deadline deadline) override;
    Status receive(std::uint8_t* out, std::size_t size, Deadline deadline) override;
    void cancel() override { inner_->cancel(); }
    void close() override { inner_->close(); }

  private:
    bool hit();
    std::unique_ptr<Transport> inner_;
    int failAt_;
    int* calls_;
};

}  // namespace tarnwick::smb::testing
