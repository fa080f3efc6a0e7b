/*
 * Signs and checks SMB2 messages by running one MAC over the whole message with the signature
 * field read as zeros. sign() and verify() both go through computeSignature, which validates key
 * and length and picks AES-CMAC for 3.x or HMAC-SHA256 for 2.x. sign() then writes the result into
 * the header, whereas verify() compares it with what is there.
 */
#include "platform/smb/crypto/signing.h"

#include <algorithm>
#include <array>

#include "platform/smb/crypto/mac.h"
#include "platform/smb/crypto/primitives.h"

namespace tarnwick::smb::crypto {
namespace {

Status checkSigningKey(Dialect dialect, ByteView key) {
    if (!dialectFromWire(static_cast<std::uint16_t>(dialect))) return Error::InvalidArgument;
    // 3.x needs exactly kAesKeySize bytes for AES-CMAC; 2.x takes a key of any non-zero length.
    if (isSmb3(dialect) ? key.size() != kAesKeySize : key.empty()) return Error::InvalidKey;
    return {};
}

// The MAC of message as if its signature field were zero, fed in the pieces
// around that field so the message itself is never changed.
template <typename Mac>
Status macAroundSignature(Mac mac, ByteView message,
                          std::array<std::uint8_t, kSmb2SignatureSize>& out) {
    // With a 100-byte message the MAC sees bytes 0-47, 16 zeros, then bytes 64-99.
    const std::array<std::uint8_t, kSmb2SignatureSize> zeros{};
    mac.update(subview(message, 0, kSmb2SignatureOffset));
    mac.update(viewOf(zeros));
    mac.update(subview(message, kSmb2SignatureOffset + kSmb2SignatureSize));
    auto full = mac.final();
    if (!full.ok()) return full.error();
    // HMAC-SHA256 is cut to the field's 16 bytes; a CMAC tag fits exactly.
    std::copy_n(full.value().begin(), out.size(), out.begin());
    return {};
}

Status computeSignature(Dialect dialect, ByteView key, ByteView message,
                        std::array<std::uint8_t, kSmb2SignatureSize>& out) {
    if (Status s = checkSigningKey(dialect, key); !s.ok()) return s;
    if (message.size() < kSmb2HeaderSize) return Error::ShortMessage;
    if (isSmb3(dialect)) return macAroundSignature(detail::AesCmac(key), message, out);
    return macAroundSignature(detail::HmacSha256(key), message, out);
}

std::uint32_t flagsOf(ByteView message) {
    // Reads bytes 16 to 19, so the caller checks the length first; 08 00 00 00 gives 8.
    const std::uint8_t* p = message.data() + kSmb2FlagsOffset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

Status sign(Dialect dialect, ByteView key, MutableByteView message) {
    // Both checks precede the first write, so a message rejected by them keeps its bytes.
    if (message.size() < kSmb2HeaderSize) return Error::ShortMessage;
    if (Status s = checkSigningKey(dialect, key); !s.ok()) return s;
    // Flags are little-endian; SIGNED lives in the lowest byte.
    message[kSmb2FlagsOffset] |= static_cast<std::uint8_t>(kSmb2FlagsSigned);
    // The flag is set by now because the MAC covers it; setting it later would invalidate the
    // signature.
    std::array<std::uint8_t, kSmb2SignatureSize> signature{};
    if (Status s = computeSignature(dialect, key, message, signature); !s.ok()) return s;
    std::copy(signature.begin(), signature.end(), message.begin() + kSmb2SignatureOffset);
    return {};
}

bool verify(Dialect dialect, ByteView key, ByteView message) {
    if (message.size() < kSmb2HeaderSize) return false;
    if ((flagsOf(message) & kSmb2FlagsSigned) == 0) return false;
    std::array<std::uint8_t, kSmb2SignatureSize> expected{};
    // A bad key or failed MAC also yields false, so callers cannot tell it from a mismatch.
    if (!computeSignature(dialect, key, message, expected).ok()) return false;
    return constantTimeEqual(viewOf(expected),
                             subview(message, kSmb2SignatureOffset, kSmb2SignatureSize));
}

}  // namespace tarnwick::smb::crypto
