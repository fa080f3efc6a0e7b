#include "platform/smb/bytes.h"

#include <cstring>

namespace tarnwick::smb {

bool ByteView::slice(std::size_t offset, std::size_t length, ByteView& out) const {
    if (offset > size_ || length > size_ - offset) return false;
    out = ByteView(data_ + offset, length);
    return true;
}

ByteView ByteView::from(std::size_t offset) const {
    if (offset >= size_) return ByteView();
    return ByteView(data_ + offset, size_ - offset);
}

bool ByteView::startsWith(ByteView prefix) const {
    return prefix.size() <= size_ &&
           (prefix.empty() || std::memcmp(data_, prefix.data(), prefix.size()) == 0);
}

bool Reader::take(std::size_t n, const std::uint8_t*& p) {
    if (!ok_ || n > view_.size() - pos_) {
        ok_ = false;
        return false;
    }
    p = view_.data() + pos_;
    pos_ += n;
    return true;
}

std::uint8_t Reader::u8() {
    const std::uint8_t* p = nullptr;
    return take(1, p) ? p[0] : 0;
}

std::uint16_t Reader::u16() {
    const std::uint8_t* p = nullptr;
    return take(2, p) ? loadLe16(p) : 0;
}

std::uint32_t Reader::u32() {
    const std::uint8_t* p = nullptr;
    return take(4, p) ? loadLe32(p) : 0;
}

std::uint64_t Reader::u64() {
    const std::uint8_t* p = nullptr;
    return take(8, p) ? loadLe64(p) : 0;
}

ByteView Reader::bytes(std::size_t n) {
    const std::uint8_t* p = nullptr;
    return take(n, p) ? ByteView(p, n) : ByteView();
}

void Reader::skip(std::size_t n) {
    const std::uint8_t* p = nullptr;
    (void)take(n, p);
}

void Reader::seek(std::size_t offset) {
    if (!ok_ || offset > view_.size()) {
        ok_ = false;
        return;
    }
    pos_ = offset;
}

void Writer::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::align(std::size_t alignment) {
    while (out_.size() % alignment != 0) out_.push_back(0);
}

void Writer::patchU16(std::size_t offset, std::uint16_t v) {
    if (offset + 2 > out_.size()) return;
    out_[offset] = static_cast<std::uint8_t>(v);
    out_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Writer::patchU32(std::size_t offset, std::uint32_t v) {
    if (offset + 4 > out_.size()) return;
    for (int i = 0; i < 4; ++i) out_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t loadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t loadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t loadLe64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(loadLe32(p)) |
           (static_cast<std::uint64_t>(loadLe32(p + 4)) << 32);
}

std::string toHex(ByteView v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(v.size() * 2);
    for (std::uint8_t b : v) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 0xF]);
    }
    return s;
}

}  // namespace tarnwick::smb
