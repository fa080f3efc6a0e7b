#pragma once
// A value or the error that prevented it: the one result type of the Qt-free
// libraries. Each library brings its own closed error type E. value() on a
// failed result, or error() on a good one, is a programming error.

#include <utility>
#include <variant>

namespace tarnwick {

template <typename T, typename E>
class [[nodiscard]] Expected {
  public:
    Expected(T value)
        : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
    [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
    [[nodiscard]] T& value() & { return std::get<0>(v_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
    [[nodiscard]] const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

// Success, or the error the call failed with.
template <typename E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    Expected(E error) : failed_(true), error_(std::move(error)) {}  // NOLINT: implicit by design
    [[nodiscard]] bool ok() const noexcept { return !failed_; }
    [[nodiscard]] const E& error() const { return error_; }

  private:
    bool failed_ = false;
    E error_{};
};

template <typename E>
using Status = Expected<void, E>;

}  // namespace tarnwick
