// Why a request gets no value: a refusal the client is told about, or an
// unexpected error. The HTTP layer turns either into the answer, in one place.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"

namespace orvane {

// A request refused: the status and the text the client reads, in the
// server's own words.
struct Refusal {
  // How the text is written: as the API's JSON error body {"error": text},
  // or as plain text (the HTTP layer's refusal of a request it cannot take
  // apart).
  enum class Form { json_error, plain_text };

  Refusal(unsigned status, std::string_view text, Form form = Form::json_error)
      : status(status), text(text), form(form) {}

  // Asks the client to wait this long before it tries again (Retry-After).
  Refusal&& retry_after(std::chrono::seconds wait) && {
    retry_after_seconds = wait;
    return std::move(*this);
  }

  unsigned status;
  std::string text;
  Form form;
  std::optional<std::chrono::seconds> retry_after_seconds;
};

// A refusal, or an error (logged with its causes; the client sees the
// common error answer and never the error's text).
class Failure {
 public:
  Failure(Refusal refusal) : v_(std::move(refusal)) {}  // NOLINT(google-explicit-constructor)
  Failure(Error error) : v_(std::move(error)) {}        // NOLINT(google-explicit-constructor)

  // Nothing for an error.
  const Refusal* refusal() const { return std::get_if<Refusal>(&v_); }
  Refusal* refusal() { return std::get_if<Refusal>(&v_); }
  // Nothing for a refusal.
  const Error* error() const { return std::get_if<Error>(&v_); }
  Error* error() { return std::get_if<Error>(&v_); }

 private:
  std::variant<Refusal, Error> v_;
};

}  // namespace orvane
