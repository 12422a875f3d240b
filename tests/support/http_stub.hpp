// A tiny HTTP/1.1 server on 127.0.0.1 and a free port for tests that need a
// peer: each path answers with a canned status, headers and body, or never
// answers at all. Every request target is recorded. It speaks plain http, or
// https with a certificate of its own made for 127.0.0.1.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace orvane::testing {

class TempDir;

enum class StubScheme { http, https };

struct StubAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool never_answer = false;  // keep the connection open and silent
};

class HttpStub {
 public:
  // With https, the process ignores SIGPIPE from then on (a client that goes
  // away mid-answer must not end the test).
  explicit HttpStub(StubScheme scheme = StubScheme::http);
  ~HttpStub();  // closes every connection, silent ones included
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT" (or "https://...") followed by `path`.
  std::string url(const std::string& path) const;
  // The PEM file of the https stub's certificate, for clients to trust; ""
  // for plain http.
  const std::string& certificate() const { return certificate_; }

  // The answer for `path` (the target without its query); others get 404.
  void answer(const std::string& path, StubAnswer answer);
  // The request targets received so far, in order.
  std::vector<std::string> targets() const;
  // The connections accepted so far, whether or not a request came on them
  // (a client of another protocol sends none).
  std::size_t connections() const;

 private:
  void serve();
  void handle(int fd);

  std::unique_ptr<TempDir> tls_dir_;
  std::string certificate_;
  ssl_ctx_st* tls_ = nullptr;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, StubAnswer> answers_;
  std::vector<std::string> targets_;
  std::vector<int> open_fds_;
  std::size_t connections_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
};

}  // namespace orvane::testing
