// The only translation unit that uses Beast: connections, request heads,
// streamed bodies and the writing of answers.
#include "vivo/http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "common/log.hpp"
#include "runtime/task_group.hpp"
#include "vivo/connection_table.hpp"

namespace orvane::vivo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The piece of a request body read at a time; allocated only while a body is
// read, so that an idle kept-alive connection holds no buffer of this size.
constexpr std::size_t BODY_CHUNK = 64 * 1024;
// The piece of a body of declared length read at a time (no more than the
// body holds): such bodies are read straight from the socket, and large
// pieces keep the hand-offs between threads few.
constexpr std::size_t DECLARED_BODY_CHUNK = 1024 * 1024;
// After an answer that left a request body unread: how much of it is read
// and dropped, and for how long, so that the client sees the answer rather
// than a reset connection.
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;
constexpr auto LINGER_TIME = std::chrono::seconds(2);
// The piece read and dropped at a time: small, since many refused uploads
// may linger at once.
constexpr std::size_t LINGER_CHUNK = 16 * 1024;

using Parser = http::request_parser<http::buffer_body>;

bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The time limit of the read or write in progress on one connection. Giving
// an operation its limit only notes a deadline: one timer per connection
// wakes at the earliest moment a deadline may have passed and closes the
// socket when an operation is still waiting beyond its limit. So a connection
// that works normally costs no timer operation per read or write, yet every
// read and write has its limit, as with Beast's tcp_stream.
class Watchdog {
  struct State;

 public:
  Watchdog(Tcp::socket& socket, Clock::duration check_every)
      : state_(std::make_shared<State>(socket, check_every)) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }

  // Holds a limit for as long as it lives: one read or write, or a run of them.
  class Limit {
   public:
    explicit Limit(Watchdog& watchdog) : state_(*watchdog.state_) {}
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;
    ~Limit() { state_.pending = false; }

   private:
    State& state_;
  };

  [[nodiscard]] Limit limit(Clock::duration limit) {
    state_->start(limit);
    return Limit(*this);
  }

  // A failed operation's error, as Beast's tcp_stream names a time-out.
  error_code reason(error_code ec) const {
    return ec && state_->expired ? error_code(beast::error::timeout) : ec;
  }

 private:
  struct State : std::enable_shared_from_this<State> {
    State(Tcp::socket& s, Clock::duration check)
        : socket(&s), timer(s.get_executor()), check_every(check) {}

    void start(Clock::duration limit) {
      const auto now = Clock::now();
      deadline = now + limit;
      pending = true;
      // A timer set for later than this deadline must be moved forward.
      if (!armed || deadline < armed_at) arm(now);
    }

    // Sets the timer for the deadline, or sooner: a later operation with a
    // limit of at least `check_every` never needs it moved forward.
    void arm(Clock::time_point now) {
      armed = true;
      armed_at = std::min(deadline, now + check_every);
      const auto generation = ++arms;
      timer.expires_at(armed_at);
      timer.async_wait([self = shared_from_this(), generation](error_code ec) {
        if (ec || generation != self->arms || self->socket == nullptr) return;
        self->armed = false;
        if (!self->pending) return;
        const auto now = Clock::now();
        if (now < self->deadline) {
          self->arm(now);
          return;
        }
        self->expired = true;
        error_code ignored;
        self->socket->close(ignored);
      });
    }

    Tcp::socket* socket;
    asio::steady_timer timer;
    Clock::duration check_every;
    Clock::time_point deadline{};
    Clock::time_point armed_at{};
    std::uint64_t arms = 0;
    bool armed = false;
    bool pending = false;
    bool expired = false;
  };

  std::shared_ptr<State> state_;
};

// One connection's socket, read buffer, time limits and the buffer that
// answer heads are written into (kept from one answer to the next), and its
// slot in the table of connections, which may close it to make room and
// counts the descriptors its requests open beside its socket.
struct Connection final : DescriptorRoom {
  Connection(Tcp::socket s, const ServeOptions& o, std::shared_ptr<ConnectionTable> t,
             std::shared_ptr<ConnectionTable::Slot> sl)
      : socket(std::move(s)),
        options(o),
        watchdog(socket, std::min(options.read_timeout, options.write_timeout)),
        table(std::move(t)),
        slot(std::move(sl)) {
    slot->attach(&socket);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() override { table->remove(slot); }

  asio::awaitable<std::optional<Hold>> hold(std::size_t count) override {
    const std::size_t taken = co_await table->take(count, socket.get_executor());
    if (taken == 0) co_return std::nullopt;
    co_return Hold([table = table, taken] { table->give_back(taken); });
  }

  std::variant<Hold, TransferRefusal> begin_transfer(std::string_view holder) override {
    auto opened = table->transfers().open(
        holder, [slot = std::weak_ptr(slot)] { ConnectionTable::end_connection(slot); });
    if (auto* refused = std::get_if<TransferRefusal>(&opened)) return *refused;
    transfer = std::get<0>(std::move(opened));
    return Hold([table = table, entry = transfer] { table->transfers().close(entry); });
  }

  // Bytes of the request's transfer (if it is one) came or went.
  void transferred(std::size_t bytes) {
    if (transfer) transfer->moved(bytes);
  }

  Tcp::socket socket;
  ServeOptions options;
  Watchdog watchdog;
  beast::flat_buffer buffer;
  std::string head_text;
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<ConnectionTable::Slot> slot;
  // The current request's place among the transfers, when it is one.
  std::shared_ptr<TransferTable::Entry> transfer;
};

// The request body as the router reads it: straight from the connection,
// one piece at a time, within the body limit.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(Connection& connection, Parser& parser)
      : connection_(connection), parser_(parser) {
    auto expect = parser_.get()[http::field::expect];
    expect_continue_ = parser_.get().version() >= 11 && iequals(expect, "100-continue");
  }

  std::optional<std::uint64_t> content_length() const override {
    auto length = parser_.content_length();
    if (!length) return std::nullopt;
    return static_cast<std::uint64_t>(*length);
  }

  // True once the whole body has been read.
  bool body_done() const { return parser_.is_done() || (declared_ && remaining_ == 0); }

  // Completes once the whole body has been read (at once when it has been).
  asio::awaitable<void> wait_until_read() {
    if (body_done()) co_return;
    error_code ec;
    co_await read_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<Result<std::string_view>> read_some() override {
    auto piece = co_await read_piece();
    if (body_done()) read_signal_.cancel();
    co_return piece;
  }

 private:
  asio::awaitable<Result<std::string_view>> read_piece() {
    const ServeOptions& options = connection_.options;
    if (body_done()) co_return std::string_view();
    if (auto declared = content_length(); declared && *declared > options.body_limit) {
      co_return Error("length limit exceeded");
    }
    if (!started_) {
      started_ = true;
      if (expect_continue_) {
        http::response<http::empty_body> interim{http::status::continue_, 11};
        error_code ec;
        {
          auto limit = connection_.watchdog.limit(options.write_timeout);
          co_await http::async_write(connection_.socket, interim,
                                     asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) co_return Error(connection_.watchdog.reason(ec).message());
      }
    }
    // A body of declared length bypasses Beast, which reads 64 KiB at a time.
    if (!parser_.chunked() && parser_.content_length()) co_return co_await read_declared();
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(BODY_CHUNK);
    for (;;) {
      auto& body = parser_.get().body();
      body.data = chunk_.get();
      body.size = BODY_CHUNK;
      error_code ec;
      {
        auto limit = connection_.watchdog.limit(options.read_timeout);
        connection_.slot->reading_body(true);
        co_await http::async_read_some(connection_.socket, connection_.buffer, parser_,
                                       asio::redirect_error(asio::use_awaitable, ec));
        connection_.slot->reading_body(false);
      }
      ec = connection_.watchdog.reason(ec);
      std::size_t n = BODY_CHUNK - parser_.get().body().size;
      connection_.slot->body_received(n);
      connection_.transferred(n);
      if (ec == http::error::need_buffer) ec = {};
      if (ec == http::error::body_limit) co_return Error("length limit exceeded");
      if (ec) co_return Error(ec.message());
      if (n > 0) co_return std::string_view(chunk_.get(), n);
      if (parser_.is_done()) co_return std::string_view();
    }
  }

  // The next piece of a body of declared length: first what the head's read
  // left in the buffer, then straight from the socket.
  asio::awaitable<Result<std::string_view>> read_declared() {
    if (!declared_) {
      declared_ = true;
      remaining_ = *parser_.content_length_remaining();
      chunk_size_ =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, DECLARED_BODY_CHUNK));
      chunk_ = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(chunk_size_, 1));
    }
    if (remaining_ == 0) co_return std::string_view();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk_size_));
    std::size_t n = std::min(connection_.buffer.size(), want);
    if (n > 0) {
      asio::buffer_copy(asio::buffer(chunk_.get(), n), connection_.buffer.data());
      connection_.buffer.consume(n);
    } else {
      error_code ec;
      {
        auto limit = connection_.watchdog.limit(connection_.options.read_timeout);
        connection_.slot->reading_body(true);
        n = co_await connection_.socket.async_read_some(
            asio::buffer(chunk_.get(), want), asio::redirect_error(asio::use_awaitable, ec));
        connection_.slot->reading_body(false);
      }
      ec = connection_.watchdog.reason(ec);
      if (ec == asio::error::eof) co_return Error("partial message");
      if (ec) co_return Error(ec.message());
    }
    connection_.slot->body_received(n);
    connection_.transferred(n);
    remaining_ -= n;
    co_return std::string_view(chunk_.get(), n);
  }

 private:
  Connection& connection_;
  Parser& parser_;
  // Woken (cancelled) once the body has been read.
  asio::steady_timer read_signal_{connection_.socket.get_executor(), Clock::time_point::max()};
  std::unique_ptr<char[]> chunk_;  // while a body is read
  std::size_t chunk_size_ = 0;
  bool declared_ = false;        // a body of declared length, read past Beast
  std::uint64_t remaining_ = 0;  // of that body
  bool started_ = false;
  bool expect_continue_ = false;
};

template <class Body>
void copy_headers(const HttpResponse& from, http::response<Body>& to) {
  for (const auto& [name, value] : from.headers) to.insert(name.view(), value.view());
}

// How long a stream ended to make room may take to say why before it closes.
constexpr auto STREAM_END_WRITE_TIME = std::chrono::seconds(2);

// Why forwarding events stopped: the source ended or a write failed, or the
// table of streams ended the stream (its last words still to be written).
enum class Forwarded { done, ended };

// Forwards the source's events until the source ends, a write fails or the
// table of streams ends the stream: one chunk each and the last chunk at the
// end, or, for an HTTP/1.0 client, which knows no chunks, as they are until
// the connection closes. `writing` is true while something is being written.
asio::awaitable<Forwarded> forward_events(Connection& c, EventSource& source, bool chunked,
                                          StreamTable::Entry& entry, bool& writing) {
  error_code ec;
  for (;;) {
    auto event = co_await source.next();
    if (!event) break;
    std::string text = "event: " + event->name + "\ndata: ";
    if (event->data) text += *event->data;
    text += "\n\n";
    auto limit = c.watchdog.limit(c.options.write_timeout);
    writing = true;
    if (chunked) {
      co_await asio::async_write(c.socket, http::make_chunk(asio::buffer(text)),
                                 asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(c.socket, asio::buffer(text),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    writing = false;
    if (ec) co_return Forwarded::done;
    if (entry.ended()) co_return Forwarded::ended;
  }
  if (!chunked) co_return Forwarded::done;
  auto limit = c.watchdog.limit(c.options.write_timeout);
  writing = true;
  co_await asio::async_write(c.socket, http::make_chunk_last(),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return Forwarded::done;
}

// The last words of a stream ended to make room: why, then the end of the
// body. A client that does not take them at once is not waited for.
asio::awaitable<void> write_stream_end(Connection& c, StreamEnd why, bool chunked) {
  const std::string text = stream_ended_text(why);
  error_code ec;
  auto limit = c.watchdog.limit(STREAM_END_WRITE_TIME);
  if (chunked) {
    co_await asio::async_write(c.socket, http::make_chunk(asio::buffer(text)),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      co_await asio::async_write(c.socket, http::make_chunk_last(),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  } else {
    co_await asio::async_write(c.socket, asio::buffer(text),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Completes once the client has closed the connection (or it failed). What
// the client still sends is dropped: nothing follows an event stream.
asio::awaitable<void> await_client_gone(Connection& c) {
  std::array<char, 256> scratch{};
  error_code ec;
  while (!ec) {
    co_await c.socket.async_read_some(asio::buffer(scratch),
                                      asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Completes once the client closes the connection while its answer is being
// made, so that the work for it ends (a conversion, say). The socket is
// watched only once the request body has been read: till then the handler
// reads it. A client that sends more meanwhile (a pipelined request) is not
// watched any further.
asio::awaitable<void> await_client_gone_while_handled(Connection& c, ConnectionBody& body) {
  co_await body.wait_until_read();
  while (body.body_done()) {
    error_code ec;
    co_await c.socket.async_wait(Tcp::socket::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    char byte = 0;
    const ssize_t n = ::recv(c.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) co_return;  // the client closed its end
    if (n > 0) break;       // it sent more
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return;  // reset
  }
  asio::steady_timer never(c.socket.get_executor(), Clock::time_point::max());
  error_code ignored;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Writes the event stream until the source ends, a write fails, the client
// goes away or the table of streams ends it. Watching the client while
// waiting for events frees the stream (and its bus receiver) as soon as the
// client leaves, not at the next event.
asio::awaitable<void> write_event_stream(Connection& c, http::response<http::empty_body>& head,
                                         EventSource& source, StreamTable::Entry& entry) {
  using namespace asio::experimental::awaitable_operators;
  const bool chunked = head.version() >= 11;
  head.chunked(chunked);
  http::response_serializer<http::empty_body> serializer{head};
  error_code ec;
  {
    auto limit = c.watchdog.limit(c.options.write_timeout);
    co_await http::async_write_header(c.socket, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return;
  // Ended by the table while nothing is being written: the wait for the
  // client stops (its read, the socket's only operation then, is
  // cancelled), and with it the wait for events. Something being written is
  // finished first, and forward_events stops after it.
  bool writing = false;
  entry.on_end([&c, &writing] {
    error_code ignored;
    if (!writing) c.socket.cancel(ignored);
  });
  // The entry outlives this frame (the table may still end it): whichever
  // way the frame goes, an exception included, the wake-up goes first.
  struct WakeUpGoes {
    StreamTable::Entry& entry;
    ~WakeUpGoes() { entry.on_end(nullptr); }
  };
  bool ended = entry.ended().has_value();
  {
    WakeUpGoes goes{entry};
    if (!ended) {
      auto stopped =
          co_await (forward_events(c, source, chunked, entry, writing) || await_client_gone(c));
      ended = entry.ended() && (stopped.index() == 1 || std::get<0>(stopped) == Forwarded::ended);
    }
  }
  if (ended) co_await write_stream_end(c, *entry.ended(), chunked);
}

// A stream's place among the open streams, given up when the stream ends.
struct OpenStream {
  OpenStream(StreamTable& t, std::shared_ptr<StreamTable::Entry> e)
      : table(t), entry(std::move(e)) {}
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  ~OpenStream() {
    if (entry) table.close(entry);
  }
  StreamTable& table;
  std::shared_ptr<StreamTable::Entry> entry;
};

// Writes an answer whose body comes piece by piece with a known length.
// Gives false when the connection cannot go on, also when the pieces failed
// or did not fill the announced length (the client then sees a short body).
asio::awaitable<bool> write_body_stream(Connection& c, HttpResponse& answer, BodyStream& body,
                                        unsigned version, bool keep_alive, bool head_only) {
  write_response_head(c.head_text, answer, version, keep_alive,
                      static_cast<std::size_t>(body.size()));
  error_code ec;
  {
    auto limit = c.watchdog.limit(c.options.write_timeout);
    co_await asio::async_write(c.socket, asio::buffer(c.head_text),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return false;
  if (head_only) co_return keep_alive;
  std::uint64_t sent = 0;
  for (;;) {
    auto piece = co_await body.next();
    if (!piece || piece->size() > body.size() - sent) co_return false;
    if (piece->empty()) break;
    auto limit = c.watchdog.limit(c.options.write_timeout);
    co_await asio::async_write(c.socket, asio::buffer(piece->data(), piece->size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    sent += piece->size();
    c.transferred(piece->size());
  }
  co_return sent == body.size() && keep_alive;
}

// Writes one answer. Gives false when the connection cannot go on.
asio::awaitable<bool> write_answer(Connection& c, HttpResponse& answer, unsigned version,
                                   bool keep_alive, bool head_only) {
  if (auto* pieces = std::get_if<std::shared_ptr<BodyStream>>(&answer.body); pieces && *pieces) {
    co_return co_await write_body_stream(c, answer, **pieces, version, keep_alive, head_only);
  }
  error_code ec;
  if (auto* events = std::get_if<EventStreamBody>(&answer.body)) {
    http::response<http::empty_body> head{static_cast<http::status>(answer.status), version};
    head.set(http::field::date, current_http_date());
    copy_headers(answer, head);
    head.keep_alive(false);
    if (head_only || !events->source) {
      auto limit = c.watchdog.limit(c.options.write_timeout);
      co_await http::async_write(c.socket, head, asio::redirect_error(asio::use_awaitable, ec));
      co_return false;
    }
    // Counted among the open streams, which may refuse it or end it later
    // to make room.
    OpenStream open(c.table->streams(),
                    c.table->streams().open(events->holder, c.socket.get_executor()));
    if (!open.entry) {
      HttpResponse refused = streams_full_answer();
      co_return co_await write_answer(c, refused, version, keep_alive, false);
    }
    co_await write_event_stream(c, head, *events->source, *open.entry);
    co_return false;
  }

  // 1xx, 204 and 304 answers carry neither a body nor a length; the answer
  // to HEAD has the length of the body it leaves out. A borrowed body goes
  // out as it is, after the head, in one write.
  const std::string_view text = answer.body_text();
  const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
  write_response_head(c.head_text, answer, version, keep_alive,
                      bodiless ? std::nullopt : std::optional<std::size_t>(text.size()));
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(c.head_text), bodiless || head_only ? asio::const_buffer() : asio::buffer(text)};
  {
    auto limit = c.watchdog.limit(c.options.write_timeout);
    co_await asio::async_write(c.socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return !ec && keep_alive;
}

// Closes after an answer that left (part of) a request body unread: stop
// sending, read and drop what the client still sends for a short while,
// then close, so that the answer is not lost to a connection reset.
asio::awaitable<void> lingering_close(Connection& c) {
  error_code ec;
  c.socket.shutdown(Tcp::socket::shutdown_send, ec);
  c.slot->lingering();
  auto sink = std::make_unique_for_overwrite<char[]>(LINGER_CHUNK);
  std::size_t dropped = 0;
  {
    auto limit = c.watchdog.limit(LINGER_TIME);
    while (dropped < LINGER_BYTES) {
      std::size_t n = co_await c.socket.async_read_some(
          asio::buffer(sink.get(), LINGER_CHUNK), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      dropped += n;
    }
  }
  c.socket.close(ec);
}

HttpResponse refusal(unsigned status, std::string text) {
  HttpResponse answer = HttpResponse::text(status, std::move(text));
  add_security_headers(answer);
  return answer;
}

asio::awaitable<void> serve_connection(Tcp::socket socket, std::shared_ptr<const Router> router,
                                       ServeOptions options, std::shared_ptr<ConnectionTable> table,
                                       std::shared_ptr<ConnectionTable::Slot> slot) {
  Connection c(std::move(socket), options, std::move(table), std::move(slot));
  for (;;) {
    c.slot->awaiting_head(Clock::now());
    c.transfer.reset();
    Parser parser;
    parser.header_limit(REQUEST_HEAD_LIMIT);
    // No limit while the head is read: only the routes that read a body
    // apply one, and the declared length is checked when the body is read.
    parser.body_limit(boost::none);

    error_code ec;
    {
      auto limit = c.watchdog.limit(c.options.read_timeout);
      co_await http::async_read_header(c.socket, c.buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
    }
    ec = c.watchdog.reason(ec);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof ||
        ec == asio::error::operation_aborted) {
      break;
    }
    if (ec) {
      HttpResponse answer = ec == http::error::header_limit
                                ? refusal(431, "Request Header Fields Too Large")
                                : refusal(400, "Bad Request");
      co_await write_answer(c, answer, 11, false, false);
      co_await lingering_close(c);
      co_return;
    }
    parser.body_limit(c.options.body_limit);
    c.slot->request_started(Clock::now());

    auto& head = parser.get();
    Request request;
    request.method_text = std::string(head.method_string());
    request.method = method_from_name(request.method_text);
    // A target in absolute form is routed by its path, and its host stands in
    // for the Host field.
    auto absolute = parse_absolute_target(head.target());
    request.target = absolute ? std::move(absolute->origin_form) : std::string(head.target());
    // The headers borrow the parsed head, which lives until the answer is written.
    for (const auto& field : head) {
      const bool replaced_host = absolute && field.name() == http::field::host;
      request.headers.add_borrowed(field.name_string(),
                                   replaced_host ? std::string_view(absolute->host_and_port)
                                                 : std::string_view(field.value()));
    }
    ConnectionBody body(c, parser);
    request.body = &body;
    request.descriptors = &c;
    const unsigned version = head.version();
    const bool client_keep_alive = head.keep_alive();

    // A request that sends a body may start work for it (a conversion) that
    // must end when its client goes. One without a body is answered from what
    // the server holds, at once: watching its client would cost every page
    // and list a fifth of its speed for nothing.
    std::variant<HttpResponse, std::monostate> handled;
    if (body.body_done()) {
      handled = co_await router->handle(request);
    } else {
      using namespace asio::experimental::awaitable_operators;
      handled = co_await (router->handle(request) || await_client_gone_while_handled(c, body));
    }
    // The client is gone: its request was cancelled, and nobody waits for an answer.
    if (handled.index() == 1) break;
    HttpResponse& answer = std::get<0>(handled);

    // A body left unread cannot be skipped safely: close after the answer.
    const bool body_done = body.body_done();
    const bool keep_alive = client_keep_alive && body_done;
    const bool head_only = request.method == HttpMethod::head;
    bool go_on = co_await write_answer(c, answer, version, keep_alive, head_only);
    if (!body_done) {
      co_await lingering_close(c);
      co_return;
    }
    if (!go_on) break;
  }
  error_code ec;
  c.socket.shutdown(Tcp::socket::shutdown_send, ec);
  c.socket.close(ec);
}

// Failures of accept that concern only the one connection.
bool is_connection_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
         ec == asio::error::connection_reset;
}

// Failures of accept for want of descriptors or memory: closing connections
// that wait on their client gives them back.
bool is_resource_error(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// How long accepting waits for the connections chosen to make room to end
// (each on its own thread, at once), and how long when none could be chosen
// (every connection busy): short, so that the clients waiting in the listen
// queue are taken as soon as a connection ends.
constexpr auto CLOSING_PAUSE = std::chrono::milliseconds(1);
constexpr auto FULL_PAUSE = std::chrono::milliseconds(20);
// At most one line a minute says that connections ran short.
constexpr auto FULL_LOG_INTERVAL = std::chrono::minutes(1);

// Waits `duration` on `executor`; false when cancelled.
asio::awaitable<bool> pause(const asio::any_io_executor& executor, Clock::duration duration) {
  asio::steady_timer timer(executor, duration);
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return ec != asio::error::operation_aborted;
}

// Accepts until cancelled; every connection is a task of `connections` and
// has a slot in `table`.
asio::awaitable<Status> accept_connections(
    Tcp::acceptor& acceptor, const std::shared_ptr<const Router>& router,
    const ServeOptions& options, const std::vector<asio::any_io_executor>& connection_executors,
    const std::shared_ptr<ConnectionTable>& table, runtime::TaskGroup& connections) {
  auto executor = acceptor.get_executor();
  std::size_t next = 0;
  bool failing = false;  // the last accept failed: its error is logged once
  std::optional<Clock::time_point> full_logged;
  // Out of room: chooses connections that wait on their client to be closed
  // (unless some are being closed already) and waits a moment for them to
  // end, or, when none can be chosen, lets new clients wait in the listen
  // queue a little. False when cancelled.
  auto make_room = [&]() -> asio::awaitable<bool> {
    std::size_t closing = table->closing_count();
    if (closing == 0) {
      closing = table->make_room(Clock::now());
      const auto now = Clock::now();
      if (!full_logged || now - *full_logged >= FULL_LOG_INTERVAL) {
        full_logged = now;
        log::warn(log::SERVER, "连接数已满",
                  {{"limit", std::to_string(table->limit())}, {"closed", std::to_string(closing)}});
      }
    }
    co_return co_await pause(
        executor, closing > 0 ? Clock::duration(CLOSING_PAUSE) : Clock::duration(FULL_PAUSE));
  };
  for (;;) {
    if (!table->has_room()) {
      if (!co_await make_room()) co_return Status{};
      continue;
    }
    asio::any_io_executor home;
    if (connection_executors.empty()) {
      home = asio::make_strand(executor);
    } else {
      home = connection_executors[next];
      next = (next + 1) % connection_executors.size();
    }
    Tcp::socket socket(home);
    error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return Status{};
    if (ec) {
      if (is_connection_error(ec)) continue;
      if (!failing) {
        log::write(log::Level::error, log::SERVER, fmt::format("accept error: {}", ec.message()));
        failing = true;
      }
      // Out of descriptors: make room, and try again once the closed
      // connections have given theirs back.
      const bool going_on =
          is_resource_error(ec) ? co_await make_room() : co_await pause(executor, FULL_PAUSE);
      if (!going_on) co_return Status{};
      continue;
    }
    failing = false;
    // Children started by the server must not inherit connections.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto slot = table->add(home);
    connections.spawn(home, "connection",
                      serve_connection(std::move(socket), router, options, table, std::move(slot)));
  }
}

}  // namespace

asio::awaitable<Status> serve_http(Tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
                                   ServeOptions options,
                                   std::vector<asio::any_io_executor> connection_executors) {
  auto table = std::make_shared<ConnectionTable>(options.max_connections);
  runtime::TaskGroup connections;
  Status outcome;
  try {
    outcome = co_await accept_connections(acceptor, router, options, connection_executors, table,
                                          connections);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
  // Stopped: end the connections and wait for them, whatever cancelled us.
  co_await asio::this_coro::reset_cancellation_state();
  co_await runtime::stop_tasks(connections);
  co_return outcome;
}

}  // namespace orvane::vivo
