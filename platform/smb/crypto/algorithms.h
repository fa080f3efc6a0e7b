#pragma once
// The SMB2 dialects and ciphers the crypto layer knows, with their wire
// values, and the small facts about them that callers need.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick::smb::crypto {

enum class Dialect : std::uint16_t {
    Smb202 = 0x0202,
    Smb210 = 0x0210,
    Smb300 = 0x0300,
    Smb302 = 0x0302,
    Smb311 = 0x0311,
};

// The cipher ids of the ENCRYPTION negotiate context.
enum class Cipher : std::uint16_t {
    Aes128Ccm = 0x0001,
    Aes128Gcm = 0x0002,
};

// The dialect a NEGOTIATE response names, or nullopt for one we do not speak
// (including the 0x02FF wildcard).
[[nodiscard]] std::optional<Dialect> dialectFromWire(std::uint16_t value) noexcept;
[[nodiscard]] std::optional<Cipher> cipherFromWire(std::uint16_t value) noexcept;

// 3.0 and later: AES-CMAC signing and derived keys; before that HMAC-SHA256
// with the session key itself and no encryption.
[[nodiscard]] constexpr bool isSmb3(Dialect d) noexcept {
    return static_cast<std::uint16_t>(d) >= 0x0300;
}

// The bytes of the AEAD nonce the cipher uses (11 for CCM, 12 for GCM).
[[nodiscard]] constexpr std::size_t nonceLength(Cipher c) noexcept {
    return c == Cipher::Aes128Ccm ? 11 : 12;
}

inline constexpr std::size_t kAesKeySize = 16;
inline constexpr std::size_t kAeadTagSize = 16;

}  // namespace tarnwick::smb::crypto
