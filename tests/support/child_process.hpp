// Runs a program as a child for tests: arguments, extra environment, captured
// output, and a wait with a deadline. No wait on a child here lasts for ever:
// a child that does not end on SIGTERM gets SIGKILL after a grace period.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// How long a child is given to end after SIGTERM before SIGKILL ends it.
inline constexpr std::chrono::seconds STOP_GRACE{10};

// Waits at most `timeout` for the child `pid` to end, and reaps it. Gives its
// wait status, or nothing when it still runs.
std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds timeout);

// Ends the child `pid`: sends it `signal`, gives it `grace` to end, then
// sends SIGKILL and waits as long again. Gives its wait status, or nothing
// when not even SIGKILL ended it in time (it is then left unreaped rather
// than waited for for ever).
std::optional<int> stop_child(pid_t pid, int signal = SIGTERM,
                              std::chrono::milliseconds grace = STOP_GRACE);

struct ChildOptions {
  std::vector<std::string> args;           // without the program
  std::map<std::string, std::string> env;  // set on top of the test's environment
  std::vector<std::string> unset_env;      // removed from it
  std::optional<mode_t> umask;             // the child's file-creation mask
  std::string working_dir;                 // "" keeps the test's
};

struct ChildResult {
  int exit_status = -1;  // -1 when ended by a signal or still running
  int signal = 0;
  std::string out;
  std::string err;
};

class Child {
 public:
  Child(const std::string& program, const ChildOptions& options);
  ~Child();  // kills a child that still runs (SIGKILL)
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int sig);
  // Reads the output so far until `text` appears on standard output or
  // the deadline passes; true when it appeared.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the end, reading the output meanwhile; kills the child
  // (SIGKILL) when it has not ended after the timeout.
  ChildResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::string& out_so_far() const { return out_; }

 private:
  void pump(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Runs a program to its end.
ChildResult run_child(const std::string& program, const ChildOptions& options,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Sends "GET /healthz" to 127.0.0.1:port until an HTTP status line comes back
// or the timeout passes; true when one came.
bool wait_until_http_answers(unsigned short port, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_tcp_port();

// A new temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvane::testing
