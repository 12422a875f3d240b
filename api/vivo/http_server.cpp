// The only translation unit that uses Beast: connections, request heads,
// streamed bodies and the writing of answers.
#include "vivo/http_server.hpp"

#include <fcntl.h>

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/log.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t HEADER_LIMIT = 64 * 1024;
constexpr std::size_t BODY_CHUNK = 64 * 1024;
// After an answer that left a request body unread: how much of it is read
// and dropped, and for how long, so that the client sees the answer rather
// than a reset connection.
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;
constexpr auto LINGER_TIME = std::chrono::seconds(2);

using Parser = http::request_parser<http::buffer_body>;

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The request body as the router reads it: straight from the connection,
// one piece at a time, within the body limit.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                 const ServeOptions& options)
      : stream_(stream), buffer_(buffer), parser_(parser), options_(options) {
    auto expect = parser_.get()[http::field::expect];
    expect_continue_ = parser_.get().version() >= 11 && iequals(expect, "100-continue");
  }

  std::optional<std::uint64_t> content_length() const override {
    auto length = parser_.content_length();
    if (!length) return std::nullopt;
    return static_cast<std::uint64_t>(*length);
  }

  bool read_started() const { return started_; }

  asio::awaitable<Result<std::string_view>> read_some() override {
    if (parser_.is_done()) co_return std::string_view();
    if (auto declared = content_length(); declared && *declared > options_.body_limit) {
      co_return Error("length limit exceeded");
    }
    if (!started_) {
      started_ = true;
      if (expect_continue_) {
        http::response<http::empty_body> interim{http::status::continue_, 11};
        error_code ec;
        stream_.expires_after(options_.write_timeout);
        co_await http::async_write(stream_, interim, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return Error(ec.message());
      }
    }
    for (;;) {
      auto& body = parser_.get().body();
      body.data = chunk_.data();
      body.size = chunk_.size();
      error_code ec;
      stream_.expires_after(options_.read_timeout);
      co_await http::async_read_some(stream_, buffer_, parser_,
                                     asio::redirect_error(asio::use_awaitable, ec));
      std::size_t n = chunk_.size() - parser_.get().body().size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec == http::error::body_limit) co_return Error("length limit exceeded");
      if (ec) co_return Error(ec.message());
      if (n > 0) co_return std::string_view(chunk_.data(), n);
      if (parser_.is_done()) co_return std::string_view();
    }
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  const ServeOptions& options_;
  std::array<char, BODY_CHUNK> chunk_{};
  bool started_ = false;
  bool expect_continue_ = false;
};

template <class Body>
void copy_headers(const HttpResponse& from, http::response<Body>& to) {
  for (const auto& [name, value] : from.headers) to.insert(name, value);
}

// Writes the event stream chunk by chunk until the source ends or a write fails.
asio::awaitable<void> write_event_stream(beast::tcp_stream& stream,
                                         http::response<http::empty_body>& head,
                                         EventSource& source, const ServeOptions& options) {
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer{head};
  error_code ec;
  stream.expires_after(options.write_timeout);
  co_await http::async_write_header(stream, serializer,
                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  for (;;) {
    auto event = co_await source.next();
    if (!event) break;
    std::string text = "event: " + event->name + "\ndata: ";
    if (event->data) text += *event->data;
    text += "\n\n";
    stream.expires_after(options.write_timeout);
    co_await asio::async_write(stream, http::make_chunk(asio::buffer(text)),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  stream.expires_after(options.write_timeout);
  co_await asio::async_write(stream, http::make_chunk_last(),
                             asio::redirect_error(asio::use_awaitable, ec));
}

// Writes one answer. Gives false when the connection cannot go on.
asio::awaitable<bool> write_answer(beast::tcp_stream& stream, HttpResponse& answer,
                                   unsigned version, bool keep_alive, bool head_only,
                                   const ServeOptions& options) {
  error_code ec;
  auto status = static_cast<http::status>(answer.status);
  if (auto* events = std::get_if<EventStreamBody>(&answer.body)) {
    http::response<http::empty_body> head{status, version};
    copy_headers(answer, head);
    head.keep_alive(false);
    if (head_only || !events->source) {
      stream.expires_after(options.write_timeout);
      co_await http::async_write(stream, head, asio::redirect_error(asio::use_awaitable, ec));
      co_return false;
    }
    co_await write_event_stream(stream, head, *events->source, options);
    co_return false;
  }

  std::string_view text = answer.body_text();
  stream.expires_after(options.write_timeout);
  // 1xx, 204 and 304 answers carry neither a body nor a length.
  const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
  if (bodiless) {
    http::response<http::empty_body> bare{status, version};
    copy_headers(answer, bare);
    bare.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer{bare};
    co_await http::async_write_header(stream, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
  } else if (head_only) {
    http::response<http::empty_body> head{status, version};
    copy_headers(answer, head);
    head.content_length(text.size());
    head.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer{head};
    co_await http::async_write_header(stream, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
  } else {
    http::response<http::span_body<const char>> full{status, version};
    copy_headers(answer, full);
    full.body() = http::span_body<const char>::value_type(text.data(), text.size());
    full.prepare_payload();
    full.keep_alive(keep_alive);
    co_await http::async_write(stream, full, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !ec && keep_alive;
}

// Closes after an answer that left (part of) a request body unread: stop
// sending, read and drop what the client still sends for a short while,
// then close, so that the answer is not lost to a connection reset.
asio::awaitable<void> lingering_close(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(Tcp::socket::shutdown_send, ec);
  std::array<char, 16 * 1024> sink{};
  std::size_t dropped = 0;
  stream.expires_after(LINGER_TIME);
  while (dropped < LINGER_BYTES) {
    std::size_t n = co_await stream.async_read_some(asio::buffer(sink),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    dropped += n;
  }
  stream.socket().close(ec);
}

HttpResponse refusal(unsigned status, std::string text) {
  HttpResponse answer = HttpResponse::text(status, std::move(text));
  add_security_headers(answer);
  return answer;
}

asio::awaitable<void> serve_connection(Tcp::socket socket, std::shared_ptr<const Router> router,
                                       ServeOptions options) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    parser.header_limit(HEADER_LIMIT);
    // No limit while the head is read: only the routes that read a body
    // apply one, and the declared length is checked when the body is read.
    parser.body_limit(boost::none);

    error_code ec;
    stream.expires_after(options.read_timeout);
    co_await http::async_read_header(stream, buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof ||
        ec == asio::error::operation_aborted) {
      break;
    }
    if (ec) {
      HttpResponse answer = ec == http::error::header_limit
                                ? refusal(431, "Request Header Fields Too Large")
                                : refusal(400, "Bad Request");
      co_await write_answer(stream, answer, 11, false, false, options);
      co_await lingering_close(stream);
      co_return;
    }
    parser.body_limit(options.body_limit);

    auto& head = parser.get();
    Request request;
    request.method_text = std::string(head.method_string());
    request.method = method_from_name(request.method_text);
    request.target = std::string(head.target());
    for (const auto& field : head) {
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    ConnectionBody body(stream, buffer, parser, options);
    request.body = &body;
    const unsigned version = head.version();
    const bool client_keep_alive = head.keep_alive();

    HttpResponse answer = co_await router->handle(request);

    // A body left unread cannot be skipped safely: close after the answer.
    const bool body_done = parser.is_done();
    const bool keep_alive = client_keep_alive && body_done;
    const bool head_only = request.method == HttpMethod::head;
    bool go_on = co_await write_answer(stream, answer, version, keep_alive, head_only, options);
    if (!body_done) {
      co_await lingering_close(stream);
      co_return;
    }
    if (!go_on) break;
  }
  error_code ec;
  stream.socket().shutdown(Tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
}

// Failures of accept that concern only the one connection.
bool is_connection_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
         ec == asio::error::connection_reset;
}

}  // namespace

asio::awaitable<Status> serve_http(Tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
                                   ServeOptions options) {
  auto executor = acceptor.get_executor();
  for (;;) {
    Tcp::socket socket(asio::make_strand(executor));
    error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return Status{};
    if (ec) {
      if (is_connection_error(ec)) continue;
      log::write(log::Level::error, log::SERVER, fmt::format("accept error: {}", ec.message()));
      asio::steady_timer pause(executor, std::chrono::seconds(1));
      error_code wait_ec;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
      if (wait_ec == asio::error::operation_aborted) co_return Status{};
      continue;
    }
    // Children started by the server must not inherit connections.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto strand = socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(socket), router, options), asio::detached);
  }
}

}  // namespace orvane::vivo
