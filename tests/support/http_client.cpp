/*
 * A blocking HTTP/1.1 client over loopback whose requests are plain text, so that a test controls
 * each byte sent. HttpConnection collects received bytes in buffer_, and its readers take from the
 * front and leave the surplus for the next reader. read_head() has to run before a body is read,
 * because it removes the head and sets chunked_. EventStreamClient parses events from such a
 * connection, and http_request() wraps one exchange. In the reading methods a timeout raises an
 * exception, while an end of the connection is an ordinary result or an error depending on where
 * it falls.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace orvane::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters alone, so the result does not depend on the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Also drops a carriage return at the end, which a value may keep when its line was not split
  // cleanly.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The status and headers of a head (without its closing blank line).
HttpAnswer parse_head(std::string_view text) {
  HttpAnswer answer;
  auto line_end = text.find("\r\n");
  std::string_view status_line = text.substr(0, line_end);
  // "HTTP/1.1 " takes 9 characters and the code 3, so 12 is the least that makes substr(9, 3) a
  // full code.
  if (status_line.size() < 12) throw std::runtime_error("bad status line");
  answer.status = std::stoi(std::string(status_line.substr(9, 3)));
  // A head of just a status line has no line break; `rest` is then empty and the loop is skipped.
  std::string_view rest = line_end == std::string_view::npos ? "" : text.substr(line_end + 2);
  while (!rest.empty()) {
    auto eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? "" : rest.substr(eol + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Names keep the case in which they came; header() and header_count() compare without regard
    // to it.
    answer.headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(trim(line.substr(colon + 1))));
  }
  return answer;
}

bool is_chunked(const HttpAnswer& answer) {
  const auto encoding = answer.header("transfer-encoding");
  return encoding && iequals(*encoding, "chunked");
}

// Takes whole chunks off the front of `raw` into `out`; true once the last
// chunk has been taken.
bool dechunk(std::string& raw, std::string& out) {
  for (;;) {
    const auto line_end = raw.find("\r\n");
    if (line_end == std::string::npos) return false;
    // The size line is hexadecimal, so "10" announces 16 bytes. stoul ignores what follows the
    // digits and throws when there are none.
    const std::size_t size = std::stoul(raw.substr(0, line_end), nullptr, 16);
    // A chunk is taken once its data and closing line break are both there. "3\r\nabc\r\n" needs 1
    // + 2 + 3 + 2 = 8 bytes; until then `raw` is left alone, so the caller can append more and
    // call again.
    if (raw.size() < line_end + 2 + size + 2) return false;
    out.append(raw, line_end + 2, size);
    raw.erase(0, line_end + 2 + size + 2);
    if (size == 0) return true;
  }
}

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  // The first match wins; header_count() tells whether the name came more than once.
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t HttpAnswer::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [n, v] : headers) count += iequals(n, name) ? 1 : 0;
  return count;
}

std::pair<std::string, std::string> cookie(std::string_view name, std::string_view value) {
  return {"cookie", std::string(name) + "=" + std::string(value)};
}

std::pair<std::string, std::string> bearer(std::string_view token) {
  return {"authorization", "Bearer " + std::string(token)};
}

std::optional<std::string> cookie_value(std::string_view set_cookie, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  // The prefix ends in '=', so a cookie whose name merely starts with `name` is not taken for it.
  if (!set_cookie.starts_with(prefix)) return std::nullopt;
  const auto value = set_cookie.substr(prefix.size());
  return std::string(value.substr(0, value.find(';')));
}

std::string request_text(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body, bool with_host) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  bool has_host = false;
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    has_host = has_host || iequals(name, "host");
    // A Transfer-Encoding counts as a length, since such a body carries its own framing; the
    // caller passes it already chunked.
    has_length =
        has_length || iequals(name, "content-length") || iequals(name, "transfer-encoding");
  }
  // With with_host false and no such header given, the request goes out without a Host line.
  if (with_host && !has_host) text += "host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers)
    text.append(name).append(": ").append(value).append("\r\n");
  // An empty body gets no length line, whatever the method.
  if (!body.empty() && !has_length)
    text += "content-length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text.append(body);
  return text;
}

HttpConnection::HttpConnection(unsigned short port, std::chrono::milliseconds timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // The send time-out bounds the connect too: a server whose accept queue is full drops the
  // handshake instead of refusing it.
  timeval tv{};
  // 1500 ms become 1 s and 500000 µs. A timeout of zero would mean no limit at all to these socket
  // options.
  tv.tv_sec = static_cast<long>(timeout.count() / 1000);
  tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A constructor that throws gets no destructor call, so the socket is closed here by hand.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
  // Sends small pieces at once and does not hold them back to join them, which matters when a
  // request is sent in parts.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // May take just part of the bytes; the rest is sent in the next round. A closed peer gives an
    // error here and no SIGPIPE. A send timeout also ends in false, with part of the bytes
    // possibly sent.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes the sending half alone: the server sees the end of the request, and the answer can still
// be read.
void HttpConnection::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

void HttpConnection::abort() {
  // Lingering for zero seconds makes close reset the connection, dropping unsent data, where a
  // plain close would end it in order.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  // Keeps the destructor from closing the number again, which may by then belong to another
  // descriptor.
  fd_ = -1;
}

// Appends one read to buffer_. True means that bytes came, false that the connection ended or was
// reset; running into the receive timeout throws, so callers can tell a silent server from a
// closed one.
bool HttpConnection::fill() {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw std::runtime_error("read timed out");
    return false;  // reset
  }
}

HttpAnswer HttpConnection::read_head() {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) throw std::runtime_error("connection closed before an answer");
  }
  HttpAnswer answer = parse_head(std::string_view(buffer_).substr(0, end));
  // What follows the blank line belongs to the body and stays in buffer_.
  buffer_.erase(0, end + 4);
  // Kept for read_answer() and read_body_until(), which choose the body's framing by it.
  chunked_ = is_chunked(answer);
  return answer;
}

HttpAnswer HttpConnection::read_answer(bool head) {
  HttpAnswer answer = read_head();
  // An answer to HEAD may state a length and yet send no body, so waiting for one would run into
  // the timeout. A 1xx answer is returned by itself; the final one needs another call.
  const bool bodiless = head || answer.status < 200 || answer.status == 204 || answer.status == 304;
  if (bodiless) return answer;
  if (chunked_) {
    // Tries the bytes at hand before it reads, since the whole body may have come with the head.
    while (!dechunk(buffer_, answer.body)) {
      if (!fill()) throw std::runtime_error("connection closed inside a chunk");
    }
    return answer;
  }
  if (auto length = answer.header("content-length")) {
    const std::size_t size = std::stoul(*length);
    while (buffer_.size() < size) {
      if (!fill()) throw std::runtime_error("connection closed inside a body");
    }
    answer.body = buffer_.substr(0, size);
    // Removes exactly this body, so that a following answer on the same connection starts at the
    // front of buffer_.
    buffer_.erase(0, size);
    return answer;
  }
  // With neither framing the body lasts until the server closes.
  while (fill()) {
  }
  answer.body = std::move(buffer_);
  buffer_.clear();
  return answer;
}

bool HttpConnection::read_body_until(std::string& body,
                                     std::chrono::steady_clock::time_point deadline) {
  const auto take = [&] {
    // `body` may already hold text from earlier calls, so progress is measured by its growth.
    const std::size_t before = body.size();
    if (chunked_) {
      dechunk(buffer_, body);
    } else {
      body += buffer_;
      buffer_.clear();
    }
    return body.size() > before;
  };
  // poll does not know of bytes already moved to buffer_, so asking the socket first could wait
  // for data that is here.
  if (take()) return true;  // it came with what was read before
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  // poll has reported the socket ready, so this read does not wait for the receive timeout. The
  // result can be true with `body` unchanged, when only part of a chunk came; callers loop.
  const bool got = fill();
  take();
  return got;
}

std::uint64_t HttpConnection::drain(std::uint64_t bytes) {
  std::uint64_t drained = 0;
  for (;;) {
    // Counts bytes as received, chunk framing included. To drain 10 with 4 in the buffer takes
    // those 4, then 6 of the next read, and leaves the rest for later readers. Emptying the buffer
    // before each fill() keeps memory small for long bodies.
    const std::uint64_t take = std::min<std::uint64_t>(buffer_.size(), bytes - drained);
    buffer_.erase(0, static_cast<std::size_t>(take));
    drained += take;
    // A result below `bytes` means that the connection ended first.
    if (drained == bytes || !fill()) return drained;
  }
}

bool HttpConnection::closed_by_server() {
  // Unread bytes mean that the server's answer has not been used up, so the connection does not
  // count as closed.
  if (!buffer_.empty()) return false;
  try {
    // Waits for up to the receive timeout. Bytes that arrive meanwhile go to buffer_ and give
    // false; a reset counts as closed.
    return !fill();
  } catch (const std::exception&) {
    // The timeout ran out with the connection still open.
    return false;
  }
}

HttpAnswer parse_answer(std::string_view raw) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    throw std::runtime_error("no answer head: " + std::string(raw));
  }
  HttpAnswer answer = parse_head(raw.substr(0, head_end));
  std::string body(raw.substr(head_end + 4));
  if (!is_chunked(answer)) {
    // Without chunks the body is all that follows the head; a Content-Length is not consulted.
    answer.body = std::move(body);
  } else if (!dechunk(body, answer.body)) {
    // A chunk still arriving: what of it came.
    const auto line_end = body.find("\r\n");
    if (line_end != std::string::npos) {
      // dechunk() has removed the whole chunks, so `body` starts with the size line of the
      // unfinished one. append stops at the end of the text: "5\r\nhel" adds "hel".
      answer.body.append(body, line_end + 2, std::stoul(body.substr(0, line_end), nullptr, 16));
    }
  }
  return answer;
}

int connect_without_waiting(unsigned short port) {
  // On a non-blocking socket connect returns at once, usually with the handshake still under way.
  // Its result is not looked at, so the caller gets a descriptor that may not be connected yet,
  // and has to close it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

HttpAnswer http_request(unsigned short port, std::string_view method, std::string_view target,
                        const Headers& headers, std::string_view body) {
  Headers sent;
  const bool has_host = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    return iequals(header.first, "host");
  });
  // Names the port as well; as this header is then present, request_text() does not add its own
  // without one.
  if (!has_host) sent.emplace_back("host", "127.0.0.1:" + std::to_string(port));
  sent.insert(sent.end(), headers.begin(), headers.end());
  HttpConnection connection(port);
  return connection.exchange(request_text(method, target, sent, body), method == "HEAD");
}

EventStreamClient::EventStreamClient(unsigned short port, std::string_view target,
                                     const Headers& headers) {
  try {
    connection_ = std::make_unique<HttpConnection>(port, std::chrono::seconds(10));
    connection_->send(request_text("GET", target, headers));
    // Events that came with the head stay in the connection's buffer, where read_body_until()
    // finds them.
    status_ = connection_->read_head().status;
  } catch (const std::exception&) {
    // A failed connect or a missing head leaves no connection and status 0; next() then gives
    // nothing instead of throwing.
    connection_.reset();
    status_ = 0;
  }
}

std::optional<StreamEvent> EventStreamClient::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looks through events_ before the deadline matters, so an event already received is given
    // even with a timeout of 0.
    const auto end = events_.find("\n\n");
    if (end != std::string::npos) {
      StreamEvent event;
      std::istringstream lines(events_.substr(0, end));
      // Takes the event and its blank line off, so that a second event from the same read is there
      // for the next call.
      events_.erase(0, end + 2);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.starts_with("event: ")) event.name = line.substr(7);
        // A later data line replaces an earlier one; lines with other prefixes are ignored.
        if (line.starts_with("data: ")) event.data = line.substr(6);
      }
      return event;
    }
    // Part of an event stays in events_ when the time runs out, and a later call goes on from it.
    if (!connection_ || !connection_->read_body_until(events_, deadline)) return std::nullopt;
  }
}

std::optional<StreamEvent> EventStreamClient::next_named(std::string_view name,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out anew in each round, so all skipped events share the one timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = next(left);
    // An empty result is passed on as well: the stream ended or the time ran out.
    if (!event || event->name == name) return event;
  }
}

// The boundary must not occur in the content of a part, because nothing here checks for it.
MultipartForm::MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

MultipartForm& MultipartForm::file(std::string_view name, std::string_view file_name,
                                   std::string_view content, std::string_view content_type) {
  std::string disposition = "content-disposition: form-data; name=\"";
  // Both names go between the quotes as they are, without escaping, so the caller decides the
  // exact bytes.
  disposition.append(name).append("\"; filename=\"").append(file_name).append("\"");
  return part({disposition, "content-type: " + std::string(content_type)}, content);
}

MultipartForm& MultipartForm::text(std::string_view name, std::string_view value) {
  std::string disposition = "content-disposition: form-data; name=\"";
  disposition.append(name).append("\"");
  return part({disposition}, value);
}

MultipartForm& MultipartForm::part(const std::vector<std::string>& head_lines,
                                   std::string_view content) {
  // Opens a part with its delimiter line; the closing delimiter of the form is not written here,
  // so more parts can follow.
  body_ += "--" + boundary_ + "\r\n";
  for (const auto& line : head_lines) body_ += line + "\r\n";
  // The blank line ends the part's headers. The line break after the content belongs to the next
  // delimiter and not to the content, so binary data arrives unchanged.
  body_ += "\r\n";
  body_.append(content);
  body_ += "\r\n";
  return *this;
}

std::string ext_file_name(std::string_view utf8_name) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out = "UTF-8''";
  // Goes through bytes, not characters, and as unsigned ones: a negative char would give an index
  // outside HEX.
  for (unsigned char c : utf8_name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The upper four bits give the first digit, the lower four the second. The byte 0xC3 gives
      // 12 and 3, so "é.txt" becomes "UTF-8''%C3%A9.txt".
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

}  // namespace orvane::testing
