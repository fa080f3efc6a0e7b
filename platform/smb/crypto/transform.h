#pragma once
// SMB 3.x encryption: a whole SMB2 message (or compound) sealed with AES-CCM
// or AES-GCM inside a 52-byte TRANSFORM_HEADER. Thread-safe, no state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/smb/crypto/algorithms.h"
#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"

namespace tarnwick::smb::crypto {

inline constexpr std::size_t kTransformHeaderSize = 52;
inline constexpr std::size_t kTransformNonceOffset = 20;  // the AEAD's AAD runs from here
inline constexpr std::uint16_t kTransformEncrypted = 0x0001;

// The header fields, as read from the wire (integers little-endian there).
struct TransformHeader {
    std::array<std::uint8_t, 16> signature{};  // the AEAD tag
    std::array<std::uint8_t, 16> nonce{};      // the first nonceLength(cipher) bytes are used
    std::uint32_t originalMessageSize = 0;
    std::uint16_t flags = 0;  // EncryptionAlgorithm in 3.0/3.0.2, Flags in 3.1.1: 1 either way
    std::uint64_t sessionId = 0;
};

// Whether the bytes start with the transform protocol id 0xFD 'S' 'M' 'B'.
[[nodiscard]] bool isTransformMessage(ByteView message) noexcept;

// Reads and checks a transform header: the protocol id, a flags value of 1,
// and an OriginalMessageSize equal to the bytes that follow the header.
[[nodiscard]] Result<TransformHeader> parseTransformHeader(ByteView message);

// Fills the nonce bytes of one message. Must never repeat under one key.
using NonceSource = std::function<Status(MutableByteView nonce)>;

// Fresh random nonces from the OpenSSL generator; with 11 or 12 random bytes
// a repeat is out of reach at any message count a client makes.
[[nodiscard]] NonceSource randomNonceSource();

// Seals message for the server: the result is header + ciphertext, ready to
// frame and send. key is the session's encryptionKey. The nonce bytes past
// nonceLength(cipher) are zero.
[[nodiscard]] Result<Bytes> encrypt(Cipher cipher, ByteView key, std::uint64_t sessionId,
                                    ByteView message,
                                    const NonceSource& nonces = randomNonceSource());

struct DecryptedMessage {
    std::uint64_t sessionId = 0;  // from the header: check it names our session
    Bytes message;
};

// Opens one transform message from the server (exactly one frame's bytes)
// with the session's decryptionKey. Every malformed input is an error.
[[nodiscard]] Result<DecryptedMessage> decrypt(Cipher cipher, ByteView key, ByteView transform);

}  // namespace tarnwick::smb::crypto
