#pragma once
// Streaming HMAC-SHA256 and AES-CMAC for the crypto layer's own use, so a
// signature can be computed over pieces of a message without copying it.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"

namespace tarnwick::smb::crypto::detail {

// Fetched once and shared: a fetched algorithm is immutable and OpenSSL
// allows its use from any thread.
inline EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

inline EVP_MAC* cmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    return mac;
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// One MAC computation; any failure along the way shows in final().
template <std::size_t N>
class Mac {
  public:
    Mac(EVP_MAC* mac, const char* paramName, const char* paramValue, ByteView key) {
        if (mac == nullptr || key.empty()) return;
        ctx_.reset(EVP_MAC_CTX_new(mac));
        if (!ctx_) return;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(paramName, const_cast<char*>(paramValue), 0),
            OSSL_PARAM_construct_end()};
        ok_ = EVP_MAC_init(ctx_.get(), key.data(), key.size(), params) == 1;
    }

    void update(ByteView data) {
        if (ok_ && !data.empty()) ok_ = EVP_MAC_update(ctx_.get(), data.data(), data.size()) == 1;
    }

    Result<std::array<std::uint8_t, N>> final() {
        std::array<std::uint8_t, N> out{};
        std::size_t len = 0;
        if (!ok_ || EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()) != 1 || len != N)
            return Error::Internal;
        return out;
    }

  private:
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx_;
    bool ok_ = false;
};

class HmacSha256 : public Mac<32> {
  public:
    explicit HmacSha256(ByteView key)
        : Mac(hmacAlgorithm(), OSSL_MAC_PARAM_DIGEST, "SHA256", key) {}
};

class AesCmac : public Mac<16> {
  public:
    explicit AesCmac(ByteView key)
        : Mac(cmacAlgorithm(), OSSL_MAC_PARAM_CIPHER, "AES-128-CBC", key) {}
};

}  // namespace tarnwick::smb::crypto::detail
