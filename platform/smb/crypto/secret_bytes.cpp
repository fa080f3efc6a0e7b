/*
 * Holds a secret in one heap buffer that clear() wipes before freeing; copying allocates a second
 * buffer, while moving hands over the pointer and leaves the source with size zero.
 */
#include "platform/smb/crypto/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tarnwick::smb::crypto {

void secureWipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

SecretBytes::SecretBytes(std::size_t size)
    : data_(size == 0 ? nullptr : new std::uint8_t[size]()), size_(size) {}

SecretBytes::SecretBytes(ByteView bytes) : SecretBytes(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
}

SecretBytes::SecretBytes(const SecretBytes& o) : SecretBytes(o.view()) {}

SecretBytes::SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)), size_(o.size_) {
    o.size_ = 0;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
    if (this != &o) {
        // Allocating first means a throwing new leaves the current secret in place.
        SecretBytes copy(o);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
        // The old bytes must be wiped here, since assigning the unique_ptr would free them
        // uncleansed.
        clear();
        data_ = std::move(o.data_);
        size_ = o.size_;
        o.size_ = 0;
    }
    return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() noexcept {
    secureWipe(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

}  // namespace tarnwick::smb::crypto
