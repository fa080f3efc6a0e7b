/*
 * Wraps a message in an encrypted transform and opens it again. encrypt() lays out header and body
 * in one buffer, fills in the nonce and the other header fields, then seals, which writes the
 * ciphertext and puts the tag in the signature field. decrypt() runs parseTransformHeader first,
 * so size and flags are checked before aeadOpen runs. Both authenticate the header from the nonce
 * onward through aadOf.
 */
#include "platform/smb/crypto/transform.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/smb/crypto/primitives.h"
#include "platform/smb/crypto/secret_bytes.h"

namespace tarnwick::smb::crypto {
namespace {

constexpr std::uint8_t kProtocolId[4] = {0xFD, 'S', 'M', 'B'};
constexpr std::size_t kSignatureOffset = 4;
constexpr std::size_t kSizeOffset = 36;
constexpr std::size_t kFlagsOffset = 42;
constexpr std::size_t kSessionIdOffset = 44;

std::uint64_t readLe(const std::uint8_t* p, std::size_t n) {
    // Starts at the highest byte: 34 12 becomes 0x12, then 0x1234.
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void writeLe(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Covers bytes 20 to 51, which hold the nonce, size, flags and session id. The tag stays outside,
// as it is not known until sealing ends.
ByteView aadOf(ByteView transform) {
    return subview(transform, kTransformNonceOffset, kTransformHeaderSize - kTransformNonceOffset);
}

}  // namespace

bool isTransformMessage(ByteView message) noexcept {
    return message.size() >= sizeof kProtocolId &&
           std::equal(std::begin(kProtocolId), std::end(kProtocolId), message.begin());
}

Result<TransformHeader> parseTransformHeader(ByteView message) {
    // The fixed-offset reads below depend on this length check.
    if (message.size() < kTransformHeaderSize) return Error::ShortMessage;
    if (!isTransformMessage(message)) return Error::BadProtocolId;
    const std::uint8_t* p = message.data();
    TransformHeader h;
    std::copy_n(p + kSignatureOffset, h.signature.size(), h.signature.begin());
    std::copy_n(p + kTransformNonceOffset, h.nonce.size(), h.nonce.begin());
    h.originalMessageSize = static_cast<std::uint32_t>(readLe(p + kSizeOffset, 4));
    h.flags = static_cast<std::uint16_t>(readLe(p + kFlagsOffset, 2));
    h.sessionId = readLe(p + kSessionIdOffset, 8);
    if (h.flags != kTransformEncrypted) return Error::UnsupportedFlags;
    // One frame holds exactly one transform: a size that is larger lies about
    // the data, one that is smaller leaves bytes nobody authenticated.
    if (h.originalMessageSize != message.size() - kTransformHeaderSize) return Error::SizeMismatch;
    return h;
}

NonceSource randomNonceSource() {
    return [](MutableByteView nonce) -> Status {
        // RAND_bytes takes its count as an int, so a larger size would not survive the cast.
        if (nonce.size() > static_cast<std::size_t>(INT_MAX)) return Error::InvalidArgument;
        if (nonce.empty()) return {};
        if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
            return Error::RandomFailure;
        return {};
    };
}

Result<Bytes> encrypt(Cipher cipher, ByteView key, std::uint64_t sessionId, ByteView message,
                      const NonceSource& nonces) {
    if (!cipherFromWire(static_cast<std::uint16_t>(cipher))) return Error::InvalidArgument;
    if (key.size() != kAesKeySize) return Error::InvalidKey;
    // The header's size field has 32 bits; a longer message would have its size truncated there.
    if (message.size() > UINT32_MAX) return Error::InvalidArgument;
    // Calling an empty std::function would throw, so it becomes an error here.
    if (!nonces) return Error::RandomFailure;

    // Bytes 40 and 41 and the unused nonce tail are not written below, so they keep the buffer's
    // initial value.
    Bytes out(kTransformHeaderSize + message.size());
    std::uint8_t* p = out.data();
    std::copy(std::begin(kProtocolId), std::end(kProtocolId), p);
    const MutableByteView nonce(p + kTransformNonceOffset, nonceLength(cipher));
    if (Status s = nonces(nonce); !s.ok()) return s.error();
    writeLe(p + kSizeOffset, message.size(), 4);
    writeLe(p + kFlagsOffset, kTransformEncrypted, 2);
    writeLe(p + kSessionIdOffset, sessionId, 8);

    const MutableByteView body(p + kTransformHeaderSize, message.size());
    const MutableByteView tag(p + kSignatureOffset, kAeadTagSize);
    // aadOf(out) reads the finished header, so each field it covers must be written before this
    // call.
    if (Status s = aeadSeal(cipher, key, nonce, aadOf(out), message, body, tag); !s.ok())
        return s.error();
    return out;
}

Result<DecryptedMessage> decrypt(Cipher cipher, ByteView key, ByteView transform) {
    if (!cipherFromWire(static_cast<std::uint16_t>(cipher))) return Error::InvalidArgument;
    if (key.size() != kAesKeySize) return Error::InvalidKey;
    auto header = parseTransformHeader(transform);
    if (!header.ok()) return header.error();

    DecryptedMessage result;
    result.sessionId = header.value().sessionId;
    // The parser has matched this size to the bytes received, so the allocation stays smaller than
    // the frame.
    result.message.resize(header.value().originalMessageSize);
    const ByteView nonce(header.value().nonce.data(), nonceLength(cipher));
    const Status s =
        aeadOpen(cipher, key, nonce, aadOf(transform), subview(transform, kTransformHeaderSize),
                 viewOf(header.value().signature), result.message);
    // The session id was copied before authentication, but it leaves this function only once the
    // tag has matched.
    if (!s.ok()) return s.error();
    return result;
}

}  // namespace tarnwick::smb::crypto
