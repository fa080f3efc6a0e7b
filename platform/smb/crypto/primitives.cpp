#include "platform/smb/crypto/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/smb/crypto/mac.h"

namespace tarnwick::smb::crypto {
namespace {

using detail::AesCmac;
using detail::HmacSha256;

// Algorithm objects are fetched once and shared: after the fetch they are
// immutable and OpenSSL allows their use from any thread.
const EVP_CIPHER* aeadAlgorithm(Cipher c) {
    static EVP_CIPHER* const ccm = EVP_CIPHER_fetch(nullptr, "AES-128-CCM", nullptr);
    static EVP_CIPHER* const gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    switch (c) {
        case Cipher::Aes128Ccm:
            return ccm;
        case Cipher::Aes128Gcm:
            return gcm;
    }
    return nullptr;
}

const EVP_MD* sha512Algorithm() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    return md;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// CCM wants real buffers even for zero bytes: a null input there means
// "finish", not "no data".
const std::uint8_t kNothing[1] = {0};

Status checkAead(Cipher cipher, ByteView key, ByteView nonce, std::size_t inSize,
                 std::size_t outSize, std::size_t tagSize, std::size_t aadSize) {
    if (aeadAlgorithm(cipher) == nullptr) return Error::Internal;
    if (key.size() != kAesKeySize) return Error::InvalidKey;
    if (nonce.size() != nonceLength(cipher) || tagSize != kAeadTagSize || outSize != inSize ||
        !fitsInt(inSize) || !fitsInt(aadSize))
        return Error::InvalidArgument;
    return {};
}

// A cipher context keyed for one message. CCM must be told its tag length
// (and, to decrypt, the expected tag) before the key and nonce go in.
std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> startAead(Cipher cipher, bool encrypting,
                                                         ByteView key, ByteView nonce,
                                                         std::uint8_t* ccmTag) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const int enc = encrypting ? 1 : 0;
    const bool ok =
        ctx &&
        EVP_CipherInit_ex2(ctx.get(), aeadAlgorithm(cipher), nullptr, nullptr, enc, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) == 1 &&
        (cipher != Cipher::Aes128Ccm ||
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize),
                             ccmTag) == 1) &&
        EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nonce.data(), enc, nullptr) == 1;
    if (!ok) ctx.reset();
    return ctx;
}

}  // namespace

Result<Sha256Digest> hmacSha256(ByteView key, ByteView data) {
    if (key.empty()) return Error::InvalidKey;
    HmacSha256 mac(key);
    mac.update(data);
    return mac.final();
}

Result<CmacTag> aesCmac(ByteView key, ByteView data) {
    if (key.size() != kAesKeySize) return Error::InvalidKey;
    AesCmac mac(key);
    mac.update(data);
    return mac.final();
}

Result<Sha512Digest> sha512(ByteView data) {
    const EVP_MD* md = sha512Algorithm();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Sha512Digest out{};
    unsigned int len = 0;
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        (!data.empty() && EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
        return Error::Internal;
    return out;
}

Result<SecretBytes> kdfCounterHmacSha256(ByteView key, ByteView label, ByteView context,
                                         std::size_t outputLength) {
    if (key.empty()) return Error::InvalidKey;
    if (outputLength != 16 && outputLength != 32) return Error::InvalidArgument;
    // Both lengths fit in one HMAC-SHA256 block, so the counter stays at 1.
    std::uint8_t counter[4];
    std::uint8_t length[4];
    const std::uint8_t separator[1] = {0};
    putBe32(counter, 1);
    putBe32(length, static_cast<std::uint32_t>(outputLength * 8));

    HmacSha256 mac(key);
    mac.update({counter, sizeof counter});
    mac.update(label);
    mac.update({separator, sizeof separator});
    mac.update(context);
    mac.update({length, sizeof length});
    auto block = mac.final();
    if (!block.ok()) return block.error();
    SecretBytes out(ByteView(block.value().data(), outputLength));
    secureWipe(block.value().data(), block.value().size());
    return out;
}

Status aeadSeal(Cipher cipher, ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                MutableByteView ciphertextOut, MutableByteView tagOut) {
    if (Status s = checkAead(cipher, key, nonce, plaintext.size(), ciphertextOut.size(),
                             tagOut.size(), aad.size());
        !s.ok())
        return s;
    const bool ccm = cipher == Cipher::Aes128Ccm;
    const int ptLen = static_cast<int>(plaintext.size());
    std::uint8_t scratch[1];
    int len = 0;
    auto ctx = startAead(cipher, true, key, nonce, nullptr);
    bool ok = ctx != nullptr;
    // CCM must know the message length before it sees the AAD.
    if (ok && ccm) ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, nullptr, ptLen) == 1;
    if (ok && !aad.empty())
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                               static_cast<int>(aad.size())) == 1;
    if (ok && (ccm || ptLen > 0)) {
        const std::uint8_t* in = plaintext.empty() ? kNothing : plaintext.data();
        std::uint8_t* out = ciphertextOut.empty() ? scratch : ciphertextOut.data();
        ok = EVP_EncryptUpdate(ctx.get(), out, &len, in, ptLen) == 1 && len == ptLen;
    }
    if (ok) ok = EVP_EncryptFinal_ex(ctx.get(), scratch, &len) == 1 && len == 0;
    if (ok)
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                                 tagOut.data()) == 1;
    if (!ok) {
        secureWipe(ciphertextOut.data(), ciphertextOut.size());
        secureWipe(tagOut.data(), tagOut.size());
        return Error::Internal;
    }
    return {};
}

Status aeadOpen(Cipher cipher, ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext,
                ByteView tag, MutableByteView plaintextOut) {
    if (Status s = checkAead(cipher, key, nonce, ciphertext.size(), plaintextOut.size(), tag.size(),
                             aad.size());
        !s.ok()) {
        secureWipe(plaintextOut.data(), plaintextOut.size());
        return s;
    }
    const bool ccm = cipher == Cipher::Aes128Ccm;
    const int ctLen = static_cast<int>(ciphertext.size());
    // OpenSSL takes the expected tag through a non-const pointer; give it a copy.
    std::array<std::uint8_t, kAeadTagSize> expected{};
    std::copy(tag.begin(), tag.end(), expected.begin());
    std::uint8_t scratch[1];
    int len = 0;
    auto ctx = startAead(cipher, false, key, nonce, expected.data());
    bool ok = ctx != nullptr;
    bool authentic = false;
    if (ok && ccm) ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, nullptr, ctLen) == 1;
    if (ok && !aad.empty())
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                               static_cast<int>(aad.size())) == 1;
    if (ok) {
        const std::uint8_t* in = ciphertext.empty() ? kNothing : ciphertext.data();
        std::uint8_t* out = plaintextOut.empty() ? scratch : plaintextOut.data();
        if (ccm) {
            // CCM checks the tag inside this one update.
            authentic = EVP_DecryptUpdate(ctx.get(), out, &len, in, ctLen) == 1 && len == ctLen;
        } else {
            ok = ctLen == 0 ||
                 (EVP_DecryptUpdate(ctx.get(), out, &len, in, ctLen) == 1 && len == ctLen);
            ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG,
                                           static_cast<int>(kAeadTagSize), expected.data()) == 1;
            authentic = ok && EVP_DecryptFinal_ex(ctx.get(), scratch, &len) == 1 && len == 0;
        }
    }
    if (!ok || !authentic) {
        secureWipe(plaintextOut.data(), plaintextOut.size());
        return ok ? Error::AuthenticationFailed : Error::Internal;
    }
    return {};
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarnwick::smb::crypto
