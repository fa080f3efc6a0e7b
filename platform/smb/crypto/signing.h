#pragma once
// SMB2 message signing: the 16-byte signature at offset 48 of the 64-byte
// header. HMAC-SHA256 for 2.x, AES-128-CMAC for 3.x. Stateless, thread-safe.

#include <cstddef>
#include <cstdint>

#include "platform/smb/crypto/algorithms.h"
#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"

namespace tarnwick::smb::crypto {

inline constexpr std::size_t kSmb2HeaderSize = 64;
inline constexpr std::size_t kSmb2FlagsOffset = 16;
inline constexpr std::size_t kSmb2SignatureOffset = 48;
inline constexpr std::size_t kSmb2SignatureSize = 16;
inline constexpr std::uint32_t kSmb2FlagsSigned = 0x00000008;

// Signs one message in place (one message of a compound at a time, padding
// included): sets SMB2_FLAGS_SIGNED, zeroes the signature field, computes and
// writes the signature. key is the session's signing key (16 bytes for 3.x).
[[nodiscard]] Status sign(Dialect dialect, ByteView key, MutableByteView message);

// True when the message carries SMB2_FLAGS_SIGNED and a valid signature under
// key. Never changes the bytes; false for anything shorter than a header.
[[nodiscard]] bool verify(Dialect dialect, ByteView key, ByteView message);

}  // namespace tarnwick::smb::crypto
