/*
 * Turns what an operation produced into an HTTP answer. A variant passes through a status check,
 * its header fields and then its body, and a failure at any step drops the half-built answer for a
 * 500. Failures enter through `answer_failure`: a JSON refusal becomes a variant and takes that
 * same path, a plain-text one is answered directly, and an error goes to the API's own error
 * answer.
 */
#include "vivo/write_response.hpp"

#include <exception>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "vivo/models/error_response.hpp"
#include "vivo/models/header_value.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;

// The debug form of an error for the `error` field of a log line.
std::string debug_form(const Error& e) {
  // Messages keep the chain's order: "open" then "denied" gives Error { chain: ["open", "denied"]
  // }, and an empty chain gives empty brackets.
  std::string out = "Error { chain: [";
  bool first = true;
  for (const auto& m : e.chain()) {
    if (!first) out += ", ";
    first = false;
    out += '"' + m + '"';
  }
  return out + "] }";
}

}  // namespace

// `variant` is held by value, so the pointers taken into its body stay valid across the suspension
// below. `options` and `span` are only borrowed: the caller keeps both alive until the coroutine
// has finished.
asio::awaitable<HttpResponse> write_api_response(const RouterOptions& options, ApiResponse variant,
                                                 std::string_view span) {
  HttpResponse out;
  // A status the response builder cannot take is an assembly failure.
  if (variant.status < 100 || variant.status > 999) {
    log::write(log::Level::error, log::HTTP, "",
               {{"error", "invalid status code " + std::to_string(variant.status)}}, span);
    co_return HttpResponse::plain(500);
  }
  out.status = variant.status;

  if (std::holds_alternative<EventStreamBody>(variant.body)) {
    out.set_header("content-type", "text/event-stream");
    out.set_header("cache-control", "no-cache");
    // A reverse proxy (nginx by default) would hold the events back to fill
    // its buffers: the page behind it would never hear of a change.
    out.set_header("x-accel-buffering", "no");
  }

  // The first field that fails ends the answer. Its reason goes to the client in the body and is
  // not logged here, unlike the failures of the body further down.
  for (auto& [field, text] : variant.headers) {
    auto value = to_header_value(text);
    if (!value) {
      co_return HttpResponse::plain(500, "An internal server error occurred handling " +
                                             std::string(field_name(field)) + " header - " +
                                             value.error().message());
    }
    out.set_header(header_name(field), std::move(value).value());
  }

  if (auto* json = std::get_if<JsonBody>(&variant.body)) {
    // Empty after a throw, otherwise the writer's result, which may itself be an error; `thrown`
    // keeps the exception's text because the answer is made after the handler.
    std::optional<Result<std::string>> written;
    std::string thrown;
    try {
      written = co_await run_blocking(options.blocking, json->write);
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    if (!written || !written->ok()) {
      // The log tells the two cases apart: a returned error reads Error { chain: [...] }, a thrown
      // one Error("...").
      std::string error = written ? debug_form(written->error()) : "Error(\"" + thrown + "\")";
      // Logged from the pool task's side: outside the operation's span.
      log::write(log::Level::error, log::HTTP, "", {{"error", error}});
      co_return HttpResponse::plain(500);
    }
    out.set_header("content-type", "application/json");
    out.body = std::move(*written).value();
  } else if (auto* bytes = std::get_if<BytesBody>(&variant.body)) {
    auto type = to_header_value(bytes->content_type);
    if (!type) {
      log::write(log::Level::error, log::HTTP, "", {{"error", debug_form(type.error())}}, span);
      co_return HttpResponse::plain(500);
    }
    out.set_header("content-type", std::move(type).value());
    out.body = std::move(bytes->bytes);
  } else if (auto* stream = std::get_if<StreamBody>(&variant.body)) {
    auto type = to_header_value(stream->content_type);
    if (!type) {
      log::write(log::Level::error, log::HTTP, "", {{"error", debug_form(type.error())}}, span);
      co_return HttpResponse::plain(500);
    }
    out.set_header("content-type", std::move(type).value());
    out.body = std::move(stream->stream);
  } else if (auto* events = std::get_if<EventStreamBody>(&variant.body)) {
    out.body = std::move(*events);
  }
  co_return out;
}

ApiResponse json_refusal(Refusal refusal) {
  // Reading the status and moving the text touch different members, so the order in which the
  // arguments are evaluated does not matter.
  return ApiResponse::json(refusal.status, make_error_response(std::move(refusal.text)),
                           serialize_error_response);
}

asio::awaitable<HttpResponse> answer_failure(const RouterOptions& options, Failure failure,
                                             std::string_view span) {
  if (Refusal* refusal = failure.refusal()) {
    // Copied first, because both branches move out of the refusal. A wait of 30 seconds becomes
    // "retry-after: 30", and it is also set when writing the JSON body failed and the answer
    // turned into a 500.
    const auto retry_after = refusal->retry_after_seconds;
    HttpResponse answer;
    if (refusal->form == Refusal::Form::plain_text) {
      answer = HttpResponse::text(refusal->status, std::move(refusal->text));
    } else {
      answer = co_await write_api_response(options, json_refusal(std::move(*refusal)), span);
    }
    if (retry_after) answer.set_header("retry-after", std::to_string(retry_after->count()));
    co_return answer;
  }
  std::optional<Result<HttpResponse>> answer;
  try {
    // Relies on a failure without a refusal holding an error. A throw leaves `answer` empty and a
    // returned error leaves it not ok; the check below treats both alike.
    answer.emplace(
        co_await options.api->internal_error_response(std::move(*failure.error()), span));
  } catch (const std::exception&) {
  }
  if (!answer || !answer->ok()) co_return HttpResponse::plain(500);
  co_return std::move(*answer).value();
}

}  // namespace orvane::vivo
