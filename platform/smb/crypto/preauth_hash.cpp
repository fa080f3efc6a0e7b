#include "platform/smb/crypto/preauth_hash.h"

#include <openssl/evp.h>

#include <memory>

namespace tarnwick::smb::crypto {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Status PreauthHash::update(ByteView message) {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Sha512Digest next{};
    unsigned int len = 0;
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), hash_.data(), hash_.size()) != 1 ||
        (!message.empty() && EVP_DigestUpdate(ctx.get(), message.data(), message.size()) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), next.data(), &len) != 1 || len != next.size())
        return Error::Internal;
    hash_ = next;
    return {};
}

}  // namespace tarnwick::smb::crypto
