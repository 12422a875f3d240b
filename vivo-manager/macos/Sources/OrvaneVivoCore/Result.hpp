// Results as values: either the value of a call or the error that stopped it.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::vivo_core {

// Tags a value as an error, so that returning it picks the failing constructor of Result instead
// of the one that takes a value.
template <class E>
struct Unexpected {
  E error;
};

// Decays the argument's type, so an lvalue is copied, an rvalue is moved and the wrapper never
// holds a reference.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

// The value sits at variant index 0 and the error at index 1. Access goes by index, not by type,
// so T and E may be the same type.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  // G may differ from E as long as E can be built from it; a ReadError can thus leave a function
  // whose error type is FeedFailure.
  template <class G>
  Result(Unexpected<G> failure)  // NOLINT
      : v_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  // Leaves the variant at index 1, so ok() stays false, but the stored error is moved-from and
  // should not be read again.
  E take_error() {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // An empty optional means success, so a default-constructed result, as from `return {};`, is ok.
  Result() = default;
  template <class G>
  Result(Unexpected<G> failure) : e_(E(std::move(failure.error))) {}  // NOLINT

  bool ok() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const {
    assert(!ok());
    return *e_;
  }
  E take_error() {
    assert(!ok());
    return std::move(*e_);
  }

 private:
  std::optional<E> e_;
};

}  // namespace orvane::vivo_core

// The second macro level makes __LINE__ expand before the paste. Pasting directly would give each
// VIVO_TRY in a scope the same variable name.
#define VIVO_CONCAT_INNER(a, b) a##b
#define VIVO_CONCAT(a, b) VIVO_CONCAT_INNER(a, b)

// Declares `decl` from the value of `expr`, or returns its error from the enclosing function.
#define VIVO_TRY(decl, expr)                                                               \
  auto VIVO_CONCAT(vivo_try_, __LINE__) = (expr);                                          \
  if (!VIVO_CONCAT(vivo_try_, __LINE__))                                                   \
    return ::orvane::vivo_core::unexpected(VIVO_CONCAT(vivo_try_, __LINE__).take_error()); \
  decl = std::move(VIVO_CONCAT(vivo_try_, __LINE__)).value()

// Returns the error of a value-less `expr` from the enclosing function.
#define VIVO_CHECK(expr)                                                       \
  do {                                                                         \
    if (auto vivo_check_result_ = (expr); !vivo_check_result_)                 \
      return ::orvane::vivo_core::unexpected(vivo_check_result_.take_error()); \
  } while (0)
