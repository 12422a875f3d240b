// Errors as values: a message with a chain of context messages beneath it,
// and the one result type of the server, Result<T, E>.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

// What an error says of the server's own means, where a client's answer
// depends on it: the store cannot be reached for the moment (busy or locked
// past its wait, failing I/O), or the disk has no space left. Everything
// else is `other`.
enum class ErrorKind { other, store_unavailable, no_space };

// An error message together with the messages of its causes, outermost first.
class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The same error, of `kind`; context() and caused_by() keep it.
  [[nodiscard]] Error of_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  ErrorKind kind() const noexcept { return kind_; }

  // Wraps this error: `message` becomes the outer message and the current
  // chain becomes its causes.
  [[nodiscard]] Error context(std::string message) &&;

  // Adds a cause beneath the innermost message.
  [[nodiscard]] Error caused_by(std::string cause) && {
    chain_.push_back(std::move(cause));
    return std::move(*this);
  }

  const std::string& message() const noexcept { return chain_.front(); }

  // The messages beneath the outer one, from the nearest cause inwards.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

  const std::vector<std::string>& chain() const noexcept { return chain_; }

  // "message", then for causes: an empty line, "Caused by:" and each cause
  // indented by four spaces, numbered "0: ", "1: " when there are several.
  std::string report() const;

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_ = ErrorKind::other;
};

// The value of an operation that can fail: its value, or an error of type E
// (by default Error; a request's steps fail with a Failure, a refusal or an
// error, and a JSON body with a BodyError).
template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a Result needs distinct value and error types");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // An error of a type that E is made from (an Error or a Refusal where E is
  // a Failure), so that ORVANE_TRY passes it on.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, E> &&
           !std::is_same_v<std::remove_cvref_t<F>, Result> && !std::is_convertible_v<F, T> &&
           std::is_convertible_v<F, E>) Result(F&& error)
      : v_(std::in_place_index<1>, E(std::forward<F>(error))) {}  // NOLINT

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
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  // On failure, wraps the error with an outer message.
  Result context(std::string message) && requires std::is_same_v<E, Error> {
    if (!ok()) return std::move(*this).error().context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : e_(std::move(error)) {}  // NOLINT
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, E> &&
           !std::is_same_v<std::remove_cvref_t<F>, Result> && std::is_convertible_v<F, E>)
      Result(F&& error)
      : e_(E(std::forward<F>(error))) {}  // NOLINT

  bool ok() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  void value() const { assert(ok()); }

  E& error() & {
    assert(!ok());
    return *e_;
  }
  const E& error() const& {
    assert(!ok());
    return *e_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*e_);
  }

  Result context(std::string message) && requires std::is_same_v<E, Error> {
    if (!ok()) return std::move(*e_).context(std::move(message));
    return {};
  }

 private:
  std::optional<E> e_;
};

using Status = Result<void>;

}  // namespace orvane

#define ORVANE_CONCAT_INNER_(a, b) a##b
#define ORVANE_CONCAT_(a, b) ORVANE_CONCAT_INNER_(a, b)

// ORVANE_TRY(auto x, expr): returns the error of `expr` from the enclosing
// function, else binds its value to the declaration.
#define ORVANE_TRY(decl, expr) ORVANE_TRY_IMPL_(ORVANE_CONCAT_(orvane_try_, __LINE__), decl, expr)
#define ORVANE_TRY_IMPL_(tmp, decl, expr)  \
  auto tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error(); \
  decl = std::move(tmp).value()

// ORVANE_CHECK(expr): returns the error of a Result<void> expression.
#define ORVANE_CHECK(expr)                                       \
  do {                                                           \
    auto orvane_check_ = (expr);                                 \
    if (!orvane_check_) return std::move(orvane_check_).error(); \
  } while (false)

// Coroutine forms of the two above.
#define ORVANE_CO_TRY(decl, expr) \
  ORVANE_CO_TRY_IMPL_(ORVANE_CONCAT_(orvane_try_, __LINE__), decl, expr)
#define ORVANE_CO_TRY_IMPL_(tmp, decl, expr)  \
  auto tmp = (expr);                          \
  if (!tmp) co_return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define ORVANE_CO_CHECK(expr)                                       \
  do {                                                              \
    auto orvane_check_ = (expr);                                    \
    if (!orvane_check_) co_return std::move(orvane_check_).error(); \
  } while (false)
