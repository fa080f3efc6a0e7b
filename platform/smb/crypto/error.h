#pragma once
// The crypto layer's failures as values: a small closed set, no exceptions.
// Fallible calls return Status (nothing else to give) or Result<T>.

#include <utility>
#include <variant>

namespace tarnwick::smb::crypto {

enum class Error {
    InvalidKey,            // empty, or the wrong length for the algorithm
    InvalidArgument,       // a nonce, tag, output or length the algorithm cannot take
    ShortMessage,          // fewer bytes than the header needs
    BadProtocolId,         // not the header the call expects
    SizeMismatch,          // a length field disagrees with the bytes present
    UnsupportedFlags,      // a transform header that is not plainly "encrypted"
    AuthenticationFailed,  // the tag or signature does not match
    RandomFailure,         // no nonce could be had
    Internal,              // the crypto library refused the operation
};

// A stable name for logs and error details, e.g. "AuthenticationFailed".
[[nodiscard]] const char* errorName(Error e) noexcept;

// Success, or the error the call failed with.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error e) : failed_(true), error_(e) {}  // NOLINT: implicit by design
    [[nodiscard]] bool ok() const noexcept { return !failed_; }
    [[nodiscard]] Error error() const noexcept { return error_; }

  private:
    bool failed_ = false;
    Error error_ = Error::Internal;
};

// A value or the error it failed with. value() on a failed result is a
// programming error: check ok() first.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error e) : v_(e) {}                 // NOLINT
    [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
    [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
    [[nodiscard]] T& value() & { return std::get<0>(v_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
    [[nodiscard]] Error error() const { return std::get<1>(v_); }
    [[nodiscard]] Status status() const { return ok() ? Status() : Status(error()); }

  private:
    std::variant<T, Error> v_;
};

}  // namespace tarnwick::smb::crypto
