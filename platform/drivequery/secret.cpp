#include "platform/drivequery/secret.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/drivequery/secret_pages.h"

namespace tarnwick::drivequery {

Secret::Secret(std::string s) {
    assign(s.data(), s.size());
    wipeMemory(s.data(), s.size());
}

Secret::Secret(const char* data, std::size_t size) { assign(data, size); }

Secret::Secret(const Secret& o) { assign(o.data_, o.size_); }

Secret::Secret(Secret&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)) {}

Secret& Secret::operator=(const Secret& o) {
    if (this != &o) assign(o.data_, o.size_);
    return *this;
}

Secret& Secret::operator=(Secret&& o) noexcept {
    if (this != &o) {
        clear();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
}

Secret::~Secret() { clear(); }

void Secret::clear() {
    if (data_ == nullptr) return;
    wipeMemory(data_, mapped_);
    releaseSecretPages(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

void Secret::assign(const char* data, std::size_t size) {
    // Copy first: data may be our own pages.
    std::size_t want = size + 1;
    void* p = secretPages(want);
    if (p == nullptr) throw std::bad_alloc();
    if (size != 0) std::memcpy(p, data, size);
    static_cast<char*>(p)[size] = '\0';
    clear();
    data_ = static_cast<char*>(p);
    size_ = size;
    mapped_ = want;
}

}  // namespace tarnwick::drivequery
