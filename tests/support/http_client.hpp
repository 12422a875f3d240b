// A plain blocking HTTP/1.1 client for tests against a server on loopback:
// requests written as raw bytes (so a test can send anything, slowly or
// broken), answers read with their status, headers and body, event streams
// read as they come.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  Headers headers;  // names as sent
  std::string body;

  // The first value of a header (name compared without letter case).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // How many times a header came.
  std::size_t header_count(std::string_view name) const;
};

// "cookie: name=value".
std::pair<std::string, std::string> cookie(std::string_view name, std::string_view value);
// "authorization: Bearer token".
std::pair<std::string, std::string> bearer(std::string_view token);
// The value of a Set-Cookie text ("name=value; ..."), when it sets `name`.
std::optional<std::string> cookie_value(std::string_view set_cookie, std::string_view name);

// The text of a request: request line, "host: 127.0.0.1" unless a host
// header is given (or `with_host` is false), the headers, a content-length
// when there is a body, and the body.
std::string request_text(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body = {}, bool with_host = true);

// A non-blocking socket whose connection to 127.0.0.1:port is under way,
// for floods that must not stall on a full listen queue; -1 when no socket
// could be made. The caller closes it.
int connect_without_waiting(unsigned short port);

// One connection to 127.0.0.1:port. Every read waits at most `timeout`;
// a read that times out throws.
class HttpConnection {
 public:
  explicit HttpConnection(unsigned short port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Writes all bytes; false when the server closed the connection.
  bool send(std::string_view bytes);
  // Stops sending (the server sees the end of the request stream).
  void shutdown_send();
  // Closes the connection at once (resetting it when data is unread).
  void abort();

  // Reads one answer (`head`: the answer to a HEAD request has no body).
  HttpAnswer read_answer(bool head = false);
  // Reads the status and headers of an answer whose body is then read as it
  // comes, with read_body_until.
  HttpAnswer read_head();
  // Appends to `body` what arrives of the body (unchunked) until `deadline`;
  // false when nothing came in time or the server closed the connection.
  bool read_body_until(std::string& body, std::chrono::steady_clock::time_point deadline);
  // Reads and drops `bytes` of a body whose head was read with `head` set;
  // gives how many arrived before the connection ended.
  std::uint64_t drain(std::uint64_t bytes);
  HttpAnswer exchange(std::string_view request, bool head = false) {
    send(request);
    return read_answer(head);
  }
  // True when the server has closed the connection.
  bool closed_by_server();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
  bool chunked_ = false;  // the body of the last head read comes in chunks
};

// An answer read whole (to the end of the connection), or the part of a
// streamed answer received so far: a chunk still arriving counts with what
// of it came.
HttpAnswer parse_answer(std::string_view raw);

// One request on a new connection; "host: 127.0.0.1:PORT" unless a host
// header is given.
HttpAnswer http_request(unsigned short port, std::string_view method, std::string_view target,
                        const Headers& headers = {}, std::string_view body = {});

struct StreamEvent {
  std::string name;
  std::string data;
};

// A GET of an event stream kept open; events are read as they arrive.
class EventStreamClient {
 public:
  // Status 0 when the server could not be reached or sent no answer head in time.
  EventStreamClient(unsigned short port, std::string_view target, const Headers& headers);

  int status() const { return status_; }
  // The next event, or none when the stream ended or nothing came in time.
  std::optional<StreamEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next event of that name, skipping others (heartbeats).
  std::optional<StreamEvent> next_named(
      std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::unique_ptr<HttpConnection> connection_;
  int status_ = 0;
  std::string events_;  // text of the stream not yet parsed into events
};

// A multipart/form-data body, part by part.
class MultipartForm {
 public:
  explicit MultipartForm(std::string boundary = "orvane-test-boundary-7MA4YWxkTrZu0gW");

  MultipartForm& file(std::string_view name, std::string_view file_name, std::string_view content,
                      std::string_view content_type = "application/octet-stream");
  MultipartForm& text(std::string_view name, std::string_view value);
  // A part with the given header lines (each without line break) and data.
  MultipartForm& part(const std::vector<std::string>& head_lines, std::string_view content);

  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  const std::string& boundary() const { return boundary_; }
  // The parts so far without the closing delimiter (a truncated form).
  const std::string& unfinished() const { return body_; }
  // The whole form.
  std::string body() const { return body_ + "--" + boundary_ + "--\r\n"; }

 private:
  std::string boundary_;
  std::string body_;
};

// The percent-encoded "filename*" parameter value of a UTF-8 name.
std::string ext_file_name(std::string_view utf8_name);

}  // namespace orvane::testing
