// The test support stops what it starts within its grace period, also a
// process that does not end on SIGTERM: a stalled run fails by its own
// deadline instead of standing still until the CI time limit. Each case
// makes its process deaf to SIGTERM (a shell that ignores it, or a real
// scheduler or server halted with SIGSTOP, which holds SIGTERM pending) and
// stops it through the support, which must end it with SIGKILL in time.
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/private_cups.hpp"
#include "support/process_status.hpp"
#include "support/server_fixture.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The grace the cases give, short to keep the test quick.
constexpr std::chrono::milliseconds GRACE = 2s;
// How long a stop may take beyond its grace (SIGKILL and the reaping).
constexpr std::chrono::milliseconds SLACK = 5s;

// A process started by the support and the support's way of stopping it.
struct Stubborn {
  pid_t pid = -1;
  std::function<void()> stop;
};

struct Case {
  std::string what;
  // Starts the process, deaf to SIGTERM.
  std::function<Stubborn()> start;
};

// A shell that ignores SIGTERM; `closes_output`: it also closes its
// standard output and error, as a daemon does, so that no pipe shows its end.
std::function<Stubborn()> deaf_shell(bool closes_output) {
  return [closes_output] {
    const std::string script = std::string("trap '' TERM; echo ready; ") +
                               (closes_output ? "exec >/dev/null 2>&1; " : "") +
                               "while :; do sleep 1; done";
    ChildOptions options;
    options.args = {"-c", script};
    auto child = std::make_shared<Child>("/bin/sh", options);
    child->wait_for_output("ready", 10s);  // deaf from now on
    return Stubborn{child->pid(), [child] {
                      child->send_signal(SIGTERM);
                      child->wait(GRACE);
                    }};
  };
}

bool gone(pid_t pid) {
  const auto stat = process_stat(pid);
  return !stat || !stat->live();
}

TEST(StoppingChildren, ProcessesDeafToSigtermAreKilledAfterTheGrace) {
  const std::vector<Case> cases = {
      {"a child of the helper that ignores SIGTERM", deaf_shell(false)},
      {"a child of the helper that ignores SIGTERM and closed its output", deaf_shell(true)},
      {"the private cupsd",
       [] {
         auto cups = std::make_shared<PrivateCups>();
         ::kill(cups->pid(), SIGSTOP);
         return Stubborn{cups->pid(), [cups] { cups->stop(SIGTERM, GRACE); }};
       }},
      {"the server of the server fixture",
       [] {
         auto server = std::make_shared<ServerFixture>(ServerOptions{.with_cups = false});
         ::kill(server->pid(), SIGSTOP);
         return Stubborn{server->pid(), [server] { server->stop(GRACE); }};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stubborn stubborn = c.start();
    ASSERT_GT(stubborn.pid, 0);
    const auto started = Clock::now();
    auto stopping = std::async(std::launch::async, stubborn.stop);
    const bool stopped = stopping.wait_for(GRACE + SLACK) == std::future_status::ready;
    const auto took = Clock::now() - started;
    EXPECT_TRUE(stopped) << "the support's stop still waits";
    if (!stopped) ::kill(stubborn.pid, SIGKILL);  // lets the waiting stop return
    stopping.get();
    EXPECT_GE(took, GRACE) << "killed before its grace";
    EXPECT_TRUE(eventually([&] { return gone(stubborn.pid); }, 5s)) << "still running";
  }
}

}  // namespace
}  // namespace orvane::testing
