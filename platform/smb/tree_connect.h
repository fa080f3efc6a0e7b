#pragma once
// TREE_CONNECT: the request for \\host\share and the pure reply decoder.

#include <cstdint>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

enum class ShareType : std::uint8_t { Disk = 1, Pipe = 2, Print = 3 };

namespace shareflags {
constexpr std::uint32_t kEncryptData = 0x00008000;
}

// Appends the TREE_CONNECT body; pathUtf16 is "\\host\share" in UTF-16LE.
void encodeTreeConnectRequest(Writer& w, ByteView pathUtf16);

struct TreeConnectResponse {
    ShareType shareType = ShareType::Disk;
    std::uint32_t shareFlags = 0;
    std::uint32_t capabilities = 0;
    std::uint32_t maximalAccess = 0;
};

[[nodiscard]] Expected<TreeConnectResponse> decodeTreeConnectResponse(ByteView message);

}  // namespace tarnwick::smb
