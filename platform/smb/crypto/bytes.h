#pragma once
// The crypto layer's byte types: the SMB client's own Bytes and ByteView, plus
// a writable view for in-place signing and sealing. Views never own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/smb/bytes.h"

namespace tarnwick::smb::crypto {

using smb::Bytes;
using smb::ByteView;

// A writable window onto someone else's bytes; converts to a ByteView.
class MutableByteView {
  public:
    constexpr MutableByteView() noexcept = default;
    constexpr MutableByteView(std::uint8_t* data, std::size_t size) noexcept
        : data_(size == 0 ? nullptr : data), size_(data == nullptr ? 0 : size) {}
    MutableByteView(Bytes& v) noexcept : MutableByteView(v.data(), v.size()) {}  // NOLINT
    template <std::size_t N>
    constexpr MutableByteView(std::array<std::uint8_t, N>& a) noexcept  // NOLINT
        : MutableByteView(a.data(), N) {}

    [[nodiscard]] constexpr std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
    [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] constexpr std::uint8_t* begin() const noexcept { return data_; }
    [[nodiscard]] constexpr std::uint8_t* end() const noexcept { return data_ + size_; }
    // Unchecked, like operator[] of the standard containers.
    constexpr std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
    operator ByteView() const noexcept { return {data_, size_}; }  // NOLINT

    // The bytes from offset on, at most count of them; empty past the end.
    [[nodiscard]] constexpr MutableByteView subview(std::size_t offset,
                                                    std::size_t count = SIZE_MAX) const noexcept {
        if (offset >= size_) return {};
        const std::size_t left = size_ - offset;
        return {data_ + offset, count < left ? count : left};
    }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The bytes of v from offset on, at most count of them; empty past the end.
[[nodiscard]] inline ByteView subview(ByteView v, std::size_t offset,
                                      std::size_t count = SIZE_MAX) noexcept {
    if (offset >= v.size()) return {};
    const std::size_t left = v.size() - offset;
    return {v.data() + offset, count < left ? count : left};
}

template <std::size_t N>
[[nodiscard]] ByteView viewOf(const std::array<std::uint8_t, N>& a) noexcept {
    return {a.data(), N};
}

// The bytes of a text, without any terminating NUL.
[[nodiscard]] inline ByteView asBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tarnwick::smb::crypto
