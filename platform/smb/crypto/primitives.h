#pragma once
// The primitives SMB2/3 builds on, over OpenSSL 3's EVP interfaces: MACs,
// SHA-512, the SP800-108 KDF and AES CCM/GCM. Stateless and thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/smb/crypto/algorithms.h"
#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"
#include "platform/smb/crypto/secret_bytes.h"

namespace tarnwick::smb::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;
using CmacTag = std::array<std::uint8_t, 16>;

// HMAC-SHA256 of data under a non-empty key of any length.
[[nodiscard]] Result<Sha256Digest> hmacSha256(ByteView key, ByteView data);

// AES-128-CMAC (RFC 4493) of data under a 16-byte key.
[[nodiscard]] Result<CmacTag> aesCmac(ByteView key, ByteView data);

[[nodiscard]] Result<Sha512Digest> sha512(ByteView data);

// SP800-108 counter-mode KDF with HMAC-SHA256 as SMB 3 uses it:
// HMAC(key, i=1 (32-bit BE) || label || 0x00 || context || L (32-bit BE)),
// L = 8 * outputLength. label and context go in exactly as given, so a label
// that needs its terminating NUL must include it. outputLength is 16 or 32.
[[nodiscard]] Result<SecretBytes> kdfCounterHmacSha256(ByteView key, ByteView label,
                                                       ByteView context,
                                                       std::size_t outputLength = 16);

// AEAD encryption with a 16-byte key, a nonce of nonceLength(cipher) bytes and
// a 16-byte tag. ciphertextOut must be as long as plaintext; it may be the
// very same bytes (in place), but must not overlap them otherwise.
[[nodiscard]] Status aeadSeal(Cipher cipher, ByteView key, ByteView nonce, ByteView aad,
                              ByteView plaintext, MutableByteView ciphertextOut,
                              MutableByteView tagOut);

// The inverse of aeadSeal. On any failure plaintextOut is wiped, so nothing
// unauthenticated is ever left behind; a wrong tag is AuthenticationFailed.
[[nodiscard]] Status aeadOpen(Cipher cipher, ByteView key, ByteView nonce, ByteView aad,
                              ByteView ciphertext, ByteView tag, MutableByteView plaintextOut);

// Compares in time that depends only on the lengths (which are not secret).
[[nodiscard]] bool constantTimeEqual(ByteView a, ByteView b) noexcept;

}  // namespace tarnwick::smb::crypto
