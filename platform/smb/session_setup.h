#pragma once
// SESSION_SETUP and LOGOFF: request encoders and pure reply decoders.

#include <cstdint>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

namespace sessionflags {
constexpr std::uint16_t kIsGuest = 0x0001;
constexpr std::uint16_t kIsNull = 0x0002;
constexpr std::uint16_t kEncryptData = 0x0004;
}  // namespace sessionflags

// Appends the SESSION_SETUP body (one leg's security token) to w.
void encodeSessionSetupRequest(Writer& w, std::uint16_t securityMode, ByteView token);

struct SessionSetupResponse {
    std::uint16_t sessionFlags = 0;
    Bytes token;  // the server's security token for the next leg (may be empty)
};

[[nodiscard]] Expected<SessionSetupResponse> decodeSessionSetupResponse(ByteView message);

// LOGOFF and TREE_DISCONNECT carry an empty four-byte body both ways.
void encodeEmptyRequest(Writer& w);
[[nodiscard]] Status decodeEmptyResponse(ByteView message);

// The ERROR reply body every failing status carries (structure size 9).
[[nodiscard]] Status decodeErrorResponse(ByteView message);

}  // namespace tarnwick::smb
