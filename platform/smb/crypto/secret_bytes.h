#pragma once
// Key material that wipes itself: SecretBytes owns a fixed-size buffer and
// cleanses it on destruction, on assignment and on clear(). Never printed.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/smb/crypto/bytes.h"

namespace tarnwick::smb::crypto {

// Overwrites n bytes at p in a way the compiler may not drop.
void secureWipe(void* p, std::size_t n) noexcept;

// A key or other secret of a size fixed at construction. Copies are deep and
// each copy wipes itself; a moved-from holder is empty. Not thread-safe.
class SecretBytes {
  public:
    SecretBytes() noexcept = default;
    explicit SecretBytes(std::size_t size);  // zero-filled
    explicit SecretBytes(ByteView bytes);
    SecretBytes(const SecretBytes& o);
    SecretBytes(SecretBytes&& o) noexcept;
    SecretBytes& operator=(const SecretBytes& o);
    SecretBytes& operator=(SecretBytes&& o) noexcept;
    ~SecretBytes();

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] ByteView view() const noexcept { return {data_.get(), size_}; }
    [[nodiscard]] MutableByteView mutableView() noexcept { return {data_.get(), size_}; }
    // Wipes and empties the holder.
    void clear() noexcept;

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

}  // namespace tarnwick::smb::crypto
