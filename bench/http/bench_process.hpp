// What the HTTP benchmark needs of the system: cores, child processes pinned to some of them,
// free ports and a plain blocking HTTP/1.1 client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::bench {

// The cores this process may run on (all of the machine's unless it was started pinned).
std::vector<int> usable_cores();
// "0-3", "0,2,5": a core list for reading.
std::string core_list(const std::vector<int>& cores);

// A child process, stopped (SIGTERM, then SIGKILL after a few seconds) when dropped.
class Child {
 public:
  // Starts `argv` pinned to `cores` with `env` added to this process's environment; its
  // standard output and error go to `output`.
  Child(const std::vector<std::string>& argv, const std::vector<int>& cores,
        const std::map<std::string, std::string>& env, const std::filesystem::path& output);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Waits for the child to end; gives its exit status (-1 when it did not exit normally).
  int wait();
  // Stops the child and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
unsigned short free_port();

// One answer as the client read it.
struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

// A blocking client connection to 127.0.0.1 with a receive time-out.
class HttpConnection {
 public:
  explicit HttpConnection(unsigned short port);
  HttpConnection(HttpConnection&& other) noexcept;
  HttpConnection& operator=(HttpConnection&&) = delete;
  ~HttpConnection();

  bool connected() const { return fd_ >= 0; }
  // Sends a GET for `target` and reads the answer; nothing when the connection failed.
  std::optional<HttpAnswer> get(const std::string& target);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Asks GET `target` until an answer arrives or `patience` runs out.
std::optional<HttpAnswer> wait_for_answer(unsigned short port, const std::string& target,
                                          std::chrono::seconds patience);

// The last lines of a text file, for messages about a child that failed.
std::string tail_of(const std::filesystem::path& file, std::size_t lines = 20);

}  // namespace orvane::bench
