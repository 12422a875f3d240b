// A private CUPS scheduler for tests: its own folder, 127.0.0.1 and a free
// port, a file-backed test queue, and CUPS_SERVER pointing at it so libcups
// and the CUPS tools of this process and its children use it.
#pragma once

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace orvane::testing {

class PrivateCups {
 public:
  static constexpr const char* QUEUE = "Test_Printer";

  // Starts cupsd and creates the queue; throws when that fails.
  PrivateCups();
  ~PrivateCups();  // stops cupsd and removes its folder
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  unsigned short port() const { return port_; }
  const std::string& server() const { return server_; }  // "127.0.0.1:PORT"
  const std::string& root() const { return root_; }

  // Runs a CUPS tool (lpadmin, cupsdisable, cupsenable, cancel, lp, ...)
  // against this scheduler; returns its exit status.
  int tool(const std::string& program, const std::string& args) const;

  // The attributes CUPS keeps of one of its jobs, each as text.
  std::map<std::string, std::string> job_attributes(int job_number) const;

  // The scheduler's process while it runs; -1 once stopped.
  int pid() const { return pid_; }

  // Ends the scheduler with `signal` (SIGTERM lets it save its state, SIGKILL
  // does not) and waits for it, at most `grace` before it is killed
  // (SIGKILL); its folder, port and queue stay.
  void stop(int signal = SIGTERM, std::chrono::milliseconds grace = STOP_GRACE);
  // Starts the scheduler again on the same port and folder, with the queues
  // and jobs it kept; throws when it does not answer.
  void start();

 private:
  // Starts cupsd on the folder's configuration and waits until it answers.
  void launch();

  std::string root_;
  std::string server_;
  unsigned short port_ = 0;
  int pid_ = -1;
};

}  // namespace orvane::testing
