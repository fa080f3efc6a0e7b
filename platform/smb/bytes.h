#pragma once
// Byte views and the one bounds-checked reader and writer through which every
// byte from a server is decoded and every request is built. No Qt, no throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::smb {

using Bytes = std::vector<std::uint8_t>;

// A non-owning view of bytes. The owner keeps the bytes alive while the view
// is used; a view never reads past its own size.
class ByteView {
  public:
    constexpr ByteView() = default;
    constexpr ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}  // NOLINT

    [[nodiscard]] const std::uint8_t* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] const std::uint8_t* begin() const { return data_; }
    [[nodiscard]] const std::uint8_t* end() const { return data_ + size_; }
    [[nodiscard]] Bytes copy() const { return Bytes(begin(), end()); }

    // True and the sub-view when [offset, offset + length) lies inside.
    [[nodiscard]] bool slice(std::size_t offset, std::size_t length, ByteView& out) const;
    // The bytes from offset to the end, or an empty view past the end.
    [[nodiscard]] ByteView from(std::size_t offset) const;
    // True when the view starts with the given bytes.
    [[nodiscard]] bool startsWith(ByteView prefix) const;

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Reads little-endian fields in order. A read past the end marks the reader
// failed and yields zeros from then on, so a decoder checks ok() once before
// it trusts what it read; every length it uses goes through bytes()/slice().
class Reader {
  public:
    explicit Reader(ByteView view) : view_(view) {}

    [[nodiscard]] std::uint8_t u8();
    [[nodiscard]] std::uint16_t u16();
    [[nodiscard]] std::uint32_t u32();
    [[nodiscard]] std::uint64_t u64();
    // The next n bytes, or an empty view (and failed) when fewer remain.
    [[nodiscard]] ByteView bytes(std::size_t n);
    void skip(std::size_t n);
    // Moves to an absolute offset inside the view (the end is allowed).
    void seek(std::size_t offset);
    void fail() { ok_ = false; }

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::size_t offset() const { return pos_; }
    [[nodiscard]] std::size_t remaining() const { return ok_ ? view_.size() - pos_ : 0; }
    [[nodiscard]] ByteView view() const { return view_; }

  private:
    [[nodiscard]] bool take(std::size_t n, const std::uint8_t*& p);
    ByteView view_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Appends little-endian fields to a growing buffer it owns.
class Writer {
  public:
    Writer() = default;
    explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    // Pads with zeros until the size is a multiple of alignment.
    void align(std::size_t alignment);
    // Overwrites an already written field; the offset must lie inside.
    void patchU16(std::size_t offset, std::uint16_t v);
    void patchU32(std::size_t offset, std::uint32_t v);

    [[nodiscard]] std::size_t size() const { return out_.size(); }
    [[nodiscard]] const Bytes& data() const { return out_; }
    [[nodiscard]] Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
};

// Little-endian loads from a buffer whose size the caller has checked.
[[nodiscard]] std::uint16_t loadLe16(const std::uint8_t* p);
[[nodiscard]] std::uint32_t loadLe32(const std::uint8_t* p);
[[nodiscard]] std::uint64_t loadLe64(const std::uint8_t* p);

// Lower-case hexadecimal, for diagnostics and tests.
[[nodiscard]] std::string toHex(ByteView v);

}  // namespace tarnwick::smb
