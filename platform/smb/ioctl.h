#pragma once
// IOCTL with FSCTL_VALIDATE_NEGOTIATE_INFO: the client repeats what it
// offered, signed, and the server repeats what it chose, so that a dialect
// list rewritten on the way to a 3.0 or 3.0.2 server is seen.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"
#include "platform/smb/negotiate.h"

namespace tarnwick::smb {

constexpr std::uint32_t kFsctlValidateNegotiateInfo = 0x00140204;

struct ValidateNegotiateInfo {
    std::uint32_t capabilities = 0;
    std::array<std::uint8_t, 16> guid{};
    std::uint16_t securityMode = 0;
    std::vector<Dialect> dialects;  // the client's offer; the server's one choice
};

// Appends the IOCTL body (the header is written separately) for the client's offer.
void encodeValidateNegotiateRequest(Writer& w, const ValidateNegotiateInfo& offer);

// The server's answer: an IOCTL reply for that FSCTL whose output, inside the
// message, is exactly one VALIDATE_NEGOTIATE_INFO response.
[[nodiscard]] Expected<ValidateNegotiateInfo> decodeValidateNegotiateResponse(ByteView message);

}  // namespace tarnwick::smb
