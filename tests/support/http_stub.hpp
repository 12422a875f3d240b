// A tiny HTTP/1.1 server on 127.0.0.1 and a free port for tests that need a
// peer: each path answers with a canned status, headers and body, or never
// answers at all. Every request target is recorded.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

struct StubAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool never_answer = false;  // keep the connection open and silent
};

class HttpStub {
 public:
  HttpStub();
  ~HttpStub();  // closes every connection, silent ones included
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path) const;

  // The answer for `path` (the target without its query); others get 404.
  void answer(const std::string& path, StubAnswer answer);
  // The request targets received so far, in order.
  std::vector<std::string> targets() const;

 private:
  void serve();
  void handle(int fd);

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, StubAnswer> answers_;
  std::vector<std::string> targets_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
};

}  // namespace orvane::testing
