#pragma once
// A password held in memory only: in pages of its own that are locked where
// the system allows it and left out of core dumps, wiped on destruction and
// on clear(), never printed. Copying is allowed (the service keeps one copy
// per run); each copy has its own pages.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::drivequery {

class Secret {
  public:
    Secret() = default;
    // Takes s and wipes the buffer it came in.
    explicit Secret(std::string s);
    Secret(const char* data, std::size_t size);
    Secret(const Secret& o);
    Secret(Secret&& o) noexcept;
    Secret& operator=(const Secret& o);
    Secret& operator=(Secret&& o) noexcept;
    ~Secret();

    [[nodiscard]] std::string_view reveal() const { return std::string_view(data_, size_); }
    // NUL-terminated, for C interfaces.
    [[nodiscard]] const char* c_str() const { return data_ != nullptr ? data_ : ""; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    void clear();

  private:
    void assign(const char* data, std::size_t size);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// Overwrites memory the compiler may not skip.
void wipeMemory(void* p, std::size_t n);

}  // namespace tarnwick::drivequery
