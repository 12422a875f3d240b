// The server program as a first-time user meets it: started on 127.0.0.1 and
// a free port with an empty data folder (no administrator, a setup code),
// spoken to over loopback HTTP by a small blocking client, and its event
// stream read as it comes. support/server_fixture.hpp starts one with a
// device and an administrator already in its store.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace orvane::testing::fresh {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  Headers headers;  // sent after Host (unless given here) and before Content-Length
  std::string body;
};

struct HttpAnswer {
  unsigned status = 0;  // 0 when no answer came
  Headers headers;      // names in lower case, in the order received
  std::string body;     // de-chunked

  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// One request on a new connection to 127.0.0.1:port, "Connection: close",
// read to the end of the answer.
HttpAnswer http_call(unsigned short port, const HttpCall& call,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct ServerOptions {
  std::string setup_code = "setup-code-for-tests";
  std::string data_dir;  // "" for a fresh one inside the fixture's temporary folder
  std::map<std::string, std::string> env;  // on top of the defaults below
};

// ORVANE_HOST=127.0.0.1, a free ORVANE_PORT, ORVANE_DATA_DIR in a temporary
// folder, ORVANE_SETUP_CODE, NO_COLOR=1; ORVANE_PUBLIC_URL and SPDLOG_LEVEL
// unset unless given. Output goes to a file (output()). Stopped with SIGTERM
// by the destructor.
class ServerFixture {
 public:
  explicit ServerFixture(ServerOptions options = {});
  ~ServerFixture();
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return child_->pid(); }
  std::string data_dir() const {
    return options_.data_dir.empty() ? dir_.path() + "/data" : options_.data_dir;
  }
  const std::string& setup_code() const { return options_.setup_code; }
  // Everything the server wrote to standard output and error so far.
  std::string output() const;

  HttpAnswer call(const HttpCall& call) const { return http_call(port_, call); }
  HttpAnswer get(std::string target, Headers headers = {}) const;
  HttpAnswer send_json(std::string method, std::string target, std::string json,
                       Headers headers = {}) const;
  HttpAnswer del(std::string target, Headers headers = {}) const;

 private:
  ServerOptions options_;
  TempDir dir_;
  unsigned short port_ = 0;
  std::unique_ptr<Child> child_;
};

// "Cookie: name=value".
std::pair<std::string, std::string> cookie(std::string_view name, std::string_view value);
// "Authorization: Bearer token".
std::pair<std::string, std::string> bearer(std::string_view token);
// The value of a Set-Cookie text ("name=value; ..."), when it sets `name`.
std::optional<std::string> cookie_value(std::string_view set_cookie, std::string_view name);

struct StreamEvent {
  std::string name;
  std::string data;
};

// A GET of an event stream kept open; events are read as they arrive.
class EventStreamClient {
 public:
  EventStreamClient(unsigned short port, std::string target, Headers headers);
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  unsigned status() const { return status_; }
  // The next event, or none when the stream ended or nothing came in time.
  std::optional<StreamEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next event of that name, skipping others (heartbeats).
  std::optional<StreamEvent> next_named(
      std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  unsigned status_ = 0;
  bool chunked_ = false;
  std::string raw_;     // received, not yet de-chunked
  std::string events_;  // de-chunked text not yet parsed into events
};

}  // namespace orvane::testing::fresh
