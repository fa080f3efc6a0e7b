#include "tests/smb/fault_transport.h"

namespace tarnwick::smb::testing {

bool FaultTransport::hit() { return ++*calls_ == failAt_; }

Status FaultTransport::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
    return inner_->connect(host, port, deadline);
}

Status FaultTransport::send(ByteView bytes, Deadline deadline) {
    if (hit()) return fail(FailureKind::Io, "injected send fault");
    return inner_->send(bytes, deadline);
}

Status FaultTransport::receive(std::uint8_t* out, std::size_t size, Deadline deadline) {
    if (hit()) return fail(FailureKind::Io, "injected receive fault");
    return inner_->receive(out, size, deadline);
}

}  // namespace tarnwick::smb::testing
