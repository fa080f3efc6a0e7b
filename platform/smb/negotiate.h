#pragma once
// NEGOTIATE: the request this client offers and the pure decoder of the reply.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/smb/bytes.h"
#include "platform/smb/crypto/algorithms.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

using crypto::Dialect;
using crypto::isSmb3;

[[nodiscard]] const char* dialectName(Dialect d);

namespace secmode {
constexpr std::uint16_t kSigningEnabled = 0x0001;
constexpr std::uint16_t kSigningRequired = 0x0002;
}  // namespace secmode

namespace caps {
constexpr std::uint32_t kDfs = 0x00000001;
constexpr std::uint32_t kLargeMtu = 0x00000004;
constexpr std::uint32_t kEncryption = 0x00000040;
}  // namespace caps

enum class Cipher : std::uint16_t { None = 0, Aes128Ccm = 0x0001, Aes128Gcm = 0x0002 };

struct NegotiateRequest {
    std::vector<Dialect> dialects;
    std::uint16_t securityMode = secmode::kSigningEnabled;
    std::uint32_t capabilities = 0;
    std::array<std::uint8_t, 16> clientGuid{};
    std::array<std::uint8_t, 32> salt{};  // preauth integrity salt (3.1.1)
    std::vector<Cipher> ciphers;          // offered for 3.1.1, in order of preference
};

// Appends the NEGOTIATE body to w, which holds the 64-byte header.
void encodeNegotiateRequest(Writer& w, const NegotiateRequest& req);

struct NegotiateResponse {
    std::uint16_t securityMode = 0;
    Dialect dialect = Dialect::Smb202;
    std::array<std::uint8_t, 16> serverGuid{};
    std::uint32_t capabilities = 0;
    std::uint32_t maxTransactSize = 0;
    std::uint32_t maxReadSize = 0;
    std::uint32_t maxWriteSize = 0;
    Bytes securityBuffer;          // the server's first GSS token (may be empty)
    bool preauthSha512 = false;    // 3.1.1: the server chose SHA-512
    Cipher cipher = Cipher::None;  // 3.1.1: the server's chosen cipher
};

// Decodes a NEGOTIATE reply (the whole message, header included): structure
// size, a dialect this client offered, buffers inside the message, and for
// 3.1.1 exactly one preauth hash (SHA-512) and at most one cipher.
[[nodiscard]] Expected<NegotiateResponse> decodeNegotiateResponse(ByteView message);

}  // namespace tarnwick::smb
