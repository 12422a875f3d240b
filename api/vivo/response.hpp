// Responses: what an operation method answers (`ApiResponse`, one of its
// response variants) and what the server finally sends (`HttpResponse`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace orvane::vivo {

// ---------------------------------------------------------------------------
// Event streams

// One server-sent event: "event: {name}\ndata: {data}\n\n" on the wire.
struct ServerSentEvent {
  std::string name;
  std::shared_ptr<const std::string> data;  // shared with every other stream
};

// The body of an event-stream answer. The connection asks for events one at a
// time and writes each as soon as it arrives; the source is dropped when the
// client goes away or the server stops.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event, or nothing when the stream has ended.
  virtual boost::asio::awaitable<std::optional<ServerSentEvent>> next() = 0;
};

// ---------------------------------------------------------------------------
// Bodies sent piece by piece

// A body of known length produced piece by piece (a file read from disk), so
// that the server's memory stays flat whatever its size.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The length announced in Content-Length.
  virtual std::uint64_t size() const = 0;
  // The next piece (valid until the next call); empty at the end. A failure,
  // or pieces that do not add up to size(), end the connection.
  virtual boost::asio::awaitable<Result<std::string_view>> next() = 0;
};

// ---------------------------------------------------------------------------
// Response variants of the operations

// Header fields that response variants carry as text. Each is converted with
// `to_header_value` when the answer is written.
enum class HeaderField { location, set_cookie, cache_control, content_disposition };

// The field's own name, quoted by the conversion failure: "set_cookie".
std::string_view field_name(HeaderField field);
// The HTTP header it is written as: "set-cookie".
std::string_view header_name(HeaderField field);

// No body: empty, no Content-Type.
struct NoBody {};

// A JSON model. `write` serialises it; the layer runs it on the blocking pool
// and sends the text with Content-Type "application/json". A failure (an error
// or an exception) is logged and answered 500 with an empty body.
struct JsonBody {
  std::function<Result<std::string>()> write;
};

// Bytes as they are, with a fixed Content-Type ("application/pdf", ...).
struct BytesBody {
  std::string content_type;
  std::string bytes;
};

// "text/event-stream", sent chunk by chunk as the source yields events.
struct EventStreamBody {
  std::shared_ptr<EventSource> source;
  // Whose stream it is (a device, a session): streams are capped per holder.
  std::string holder;
};

// Bytes with a fixed Content-Type, sent piece by piece with their length.
struct StreamBody {
  std::string content_type;
  std::shared_ptr<BodyStream> stream;
};

using ApiBody = std::variant<NoBody, JsonBody, BytesBody, EventStreamBody, StreamBody>;

// One response variant of an operation: a status, its header fields (in the
// variant's field order, location before set_cookie) and its body.
struct ApiResponse {
  unsigned status = 200;
  std::vector<std::pair<HeaderField, std::string>> headers;
  ApiBody body = NoBody{};

  // Status only.
  static ApiResponse empty(unsigned status) { return ApiResponse{status, {}, NoBody{}}; }

  // A JSON model with its serialiser. `serialize(const Model&, std::string& out)`
  // appends the model's JSON; it may return void, Status, or throw.
  template <class Model, class Serializer>
  static ApiResponse json(unsigned status, Model model, Serializer serialize) {
    auto shared = std::make_shared<const Model>(std::move(model));
    JsonBody body{[shared, serialize]() -> Result<std::string> {
      std::string out;
      if constexpr (std::is_void_v<decltype(serialize(*shared, out))>) {
        serialize(*shared, out);
      } else {
        auto status = serialize(*shared, out);
        if (!status) return std::move(status).error();
      }
      return out;
    }};
    return ApiResponse{status, {}, std::move(body)};
  }

  static ApiResponse bytes(unsigned status, std::string content_type, std::string data) {
    return ApiResponse{status, {}, BytesBody{std::move(content_type), std::move(data)}};
  }

  static ApiResponse stream(unsigned status, std::string content_type,
                            std::shared_ptr<BodyStream> stream) {
    return ApiResponse{status, {}, StreamBody{std::move(content_type), std::move(stream)}};
  }

  static ApiResponse event_stream(std::shared_ptr<EventSource> source, std::string holder) {
    return ApiResponse{200, {}, EventStreamBody{std::move(source), std::move(holder)}};
  }

  // Adds a header field (kept in the order of the calls).
  ApiResponse&& with(HeaderField field, std::string value) && {
    headers.emplace_back(field, std::move(value));
    return std::move(*this);
  }
};

// ---------------------------------------------------------------------------
// The answer as sent

// The text of a header name or value: owned, or borrowed from text that lives
// as long as the process (a literal, the media type of an embedded file),
// which the answers of every request share without copying.
class HeaderText {
 public:
  HeaderText() = default;
  HeaderText(std::string text) : text_(std::move(text)) {}    // NOLINT(google-explicit-constructor)
  HeaderText(const char* text) : text_(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  // Borrows `text`, which must outlive every answer (static storage).
  static HeaderText lasting(std::string_view text) {
    HeaderText out;
    out.text_ = text;
    return out;
  }

  std::string_view view() const {
    if (const auto* borrowed = std::get_if<std::string_view>(&text_)) return *borrowed;
    return *std::get_if<std::string>(&text_);
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  friend bool operator==(const HeaderText& a, const HeaderText& b) { return a.view() == b.view(); }

 private:
  std::variant<std::string, std::string_view> text_;
};

// A complete HTTP answer: status, header lines (names in lower case, in the
// order they are written) and body. The body is owned text, text borrowed
// from storage that lives as long as the process (embedded files), or an
// event stream.
struct HttpResponse {
  unsigned status = 200;
  std::vector<std::pair<HeaderText, HeaderText>> headers;
  std::variant<std::string, std::string_view, EventStreamBody, std::shared_ptr<BodyStream>> body =
      std::string();

  // Sets `name` to `value`, replacing every value of that name already present.
  void set_header(std::string_view name, std::string value);
  // Removes every value of `name`.
  void remove_header(std::string_view name);
  std::optional<std::string_view> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;

  // The body as text (empty for an event stream or a body stream).
  std::string_view body_text() const;
  bool is_event_stream() const { return std::holds_alternative<EventStreamBody>(body); }

  // Status and body, no Content-Type.
  static HttpResponse plain(unsigned status, std::string body = {});
  // Status and body with Content-Type "text/plain; charset=utf-8" (the HTTP
  // layer's refusals of malformed requests).
  static HttpResponse text(unsigned status, std::string body);
  // An answer whose body, type and cache rule live as long as the process (an
  // embedded file), sent without copying; empty type or cache rule texts are
  // left out.
  // Fits the web interface's fallback: borrowed(r.status, r.content_type,
  // r.cache_control, r.body).
  static HttpResponse borrowed(unsigned status, std::string_view content_type,
                               std::string_view cache_control, std::string_view body);
};

// The Date field of an answer sent now ("Sun, 06 Nov 1994 08:49:37 GMT"),
// made once a second per thread; valid until the thread's next call.
std::string_view current_http_date();

// Writes the head of `response` as it goes on the wire into `out` (emptied
// first; its capacity is kept for the next answer): the status line for HTTP
// `version` (11 for 1.1), the Date field, the answer's fields in their order, Content-Length
// when `content_length` is given, and the Connection field that `keep_alive`
// needs (HTTP/1.1 keeps a connection unless told to close, HTTP/1.0 closes
// it unless told to keep it). The server alone frames messages: the answer's
// own Content-Length, Transfer-Encoding and Connection fields are left out.
void write_response_head(std::string& out, const HttpResponse& response, unsigned version,
                         bool keep_alive, std::optional<std::size_t> content_length);

}  // namespace orvane::vivo
