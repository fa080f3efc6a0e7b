#include "platform/smb/crypto/algorithms.h"

namespace tarnwick::smb::crypto {

std::optional<Dialect> dialectFromWire(std::uint16_t value) noexcept {
    switch (value) {
        case 0x0202:
            return Dialect::Smb202;
        case 0x0210:
            return Dialect::Smb210;
        case 0x0300:
            return Dialect::Smb300;
        case 0x0302:
            return Dialect::Smb302;
        case 0x0311:
            return Dialect::Smb311;
        default:
            return std::nullopt;
    }
}

std::optional<Cipher> cipherFromWire(std::uint16_t value) noexcept {
    switch (value) {
        case 0x0001:
            return Cipher::Aes128Ccm;
        case 0x0002:
            return Cipher::Aes128Gcm;
        default:
            return std::nullopt;
    }
}

}  // namespace tarnwick::smb::crypto
