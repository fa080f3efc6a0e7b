#include "platform/smb/memory_transport.h"

namespace tarnwick::smb {

Status MemoryTransport::connect(const std::string&, std::uint16_t, Deadline) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (connects_ != nullptr) ++*connects_;
    if (hasConnectFailure_) return connectFailure_;
    connected_ = true;
    return {};
}

Status MemoryTransport::send(ByteView bytes, Deadline) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (!connected_) return fail(FailureKind::Closed, "not connected");
    Bytes answer = peer_ ? peer_(bytes) : Bytes();
    inbound_.insert(inbound_.end(), answer.begin(), answer.end());
    return {};
}

Status MemoryTransport::receive(std::uint8_t* out, std::size_t size, Deadline) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (!connected_) return fail(FailureKind::Closed, "not connected");
    if (inbound_.size() < size) {
        inbound_.clear();
        return closedWhenDrained_ ? fail(FailureKind::Closed) : fail(FailureKind::Timeout);
    }
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = inbound_.front();
        inbound_.pop_front();
    }
    return {};
}

}  // namespace tarnwick::smb
