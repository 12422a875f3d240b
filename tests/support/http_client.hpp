// A plain blocking HTTP/1.1 client for tests against a server on loopback:
// requests written as raw bytes (so a test can send anything, slowly or
// broken), answers read with their status, headers and body.
#pragma once

#include <chrono>
#include <cstdint>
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
};

// The text of a request: request line, "host: 127.0.0.1" unless a host
// header is given (or `with_host` is false), the headers, a content-length
// when there is a body, and the body.
std::string request_text(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body = {}, bool with_host = true);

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
};

// One request on a new connection.
HttpAnswer http_request(unsigned short port, std::string_view method, std::string_view target,
                        const Headers& headers = {}, std::string_view body = {});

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
