#include "process/command_runner.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/utf8.hpp"
#include "confine/report.hpp"
#include "process/child_process.hpp"

namespace orvane::process {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Descriptor = asio::posix::stream_descriptor;
constexpr auto NO_THROW = asio::as_tuple(asio::use_awaitable);

// The longest time limit a run can get: 30 years.
constexpr std::chrono::seconds FAR_DEADLINE{946'080'000};

// The started child; kills its group unless it was reaped.
class RunningChild {
 public:
  RunningChild(const asio::any_io_executor& executor, const detail::SpawnedChild& child)
      : pid_(child.pid),
        exit_watch_(executor, child.exit_fd),
        out_(executor, child.out_fd),
        err_(executor, child.err_fd),
        report_(executor, child.report_fd),
        held_(child.held),
        socket_watch_(child.socket_watch) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    if (reaped_) return;
    if (socket_watch_.fd >= 0) {
      // The rest of the report names the sockets to sweep once it is gone.
      socket_watch_.report = report_text_;
      if (report_.is_open()) socket_watch_.report_fd = report_.release();
    }
    detail::kill_and_reap_in_background(pid_, socket_watch_);
  }

  Result<detail::ChildExit> reap() {
    auto status = detail::reap_exited_child(pid_);
    reaped_ = true;  // or gone for good: nothing is left to kill
    socket_watch_.report = report_text_;
    detail::sweep_left_sockets(socket_watch_);
    return status;
  }

  // What orvane-confine reported, as read.
  std::string& report_text() { return report_text_; }

  // orvane-confine holds the program and reports on it.
  bool held() const { return held_; }

  Descriptor& exit_watch() { return exit_watch_; }
  Descriptor& out() { return out_; }
  Descriptor& err() { return err_; }
  Descriptor& report() { return report_; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  Descriptor exit_watch_;
  Descriptor out_;
  Descriptor err_;
  Descriptor report_;
  bool held_;
  detail::SocketWatch socket_watch_;
  std::string report_text_;
};

// Reads the stream to its end, keeping its first MAX_COMMAND_OUTPUT_BYTES;
// `cut` tells whether more came.
asio::awaitable<boost::system::error_code> read_stream(Descriptor& stream, std::string& kept,
                                                       bool& cut) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), NO_THROW);
    if (n > 0) {
      const std::size_t room = MAX_COMMAND_OUTPUT_BYTES - kept.size();
      if (n > room) cut = true;
      kept.append(buffer.data(), std::min(n, room));
    }
    if (ec == asio::error::eof) co_return boost::system::error_code{};
    if (ec) co_return ec;
  }
}

asio::awaitable<boost::system::error_code> wait_for_exit(Descriptor& watch) {
  auto [ec] = co_await watch.async_wait(Descriptor::wait_read, NO_THROW);
  co_return ec;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  if (timeout > std::chrono::steady_clock::time_point::max() - now) return now + FAR_DEADLINE;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

CommandFailure start_failure(const CommandSpec& spec, std::string cause) {
  return CommandFailure(
      Error(fmt::format("无法启动 {}", spec.program.string())).caused_by(std::move(cause)),
      CommandEnd::not_started);
}

// The signals that the kernel sends a program for its own fault.
bool is_fault_signal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGABRT:
      return true;
    default:
      return false;
  }
}

// How the run ended, from the wait status of the child, orvane-confine's
// report where it holds the program, and the memory cap.
struct Ending {
  CommandEnd end = CommandEnd::answered;
  int code = 0;
  bool success = false;
};

Ending ending_of(const CommandSpec& spec, const detail::ChildExit& child, bool held,
                 std::string_view report_text) {
  bool signalled = WIFSIGNALED(child.status);
  int code = signalled ? WTERMSIG(child.status) : WEXITSTATUS(child.status);
  std::uint64_t peak = child.peak_resident_bytes;
  if (held) {
    // The child is what holds the program: its own end says how that ended,
    // not how the program did.
    const confine::Report report = confine::read_report(report_text);
    if (!report.end) {
      if (signalled) return {CommandEnd::killed, code};
      return {CommandEnd::sandbox_failed, code};
    }
    signalled = report.end->signalled;
    code = report.end->code;
    // A program that failed after a process it started was ended by a
    // signal (a launcher whose worker was killed) failed of that signal. A
    // broken pipe is the tree's own business.
    if (!signalled && code != 0 && report.end->lost_signal != 0 &&
        report.end->lost_signal != SIGPIPE) {
      signalled = true;
      code = report.end->lost_signal;
    }
    // The child's own figure counts what it shared with the server when it
    // was forked: only the program's is the program's.
    peak = report.end->peak_resident_bytes;
  }
  if (!signalled && code == 0) return {CommandEnd::answered, 0, true};
  if (signalled && !is_fault_signal(code)) return {CommandEnd::killed, code};
  // A program that runs out of memory under its cap dies in its own way (a
  // crash, an abort, a complaint of its own): near the cap, the cap is why.
  if (spec.memory_limit && peak >= *spec.memory_limit / 4 * 3) {
    return {CommandEnd::memory_cap, code};
  }
  return {signalled ? CommandEnd::crashed : CommandEnd::answered, code};
}

[[noreturn]] void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

std::string treat_command_output(std::string_view bytes) {
  const std::string decoded = utf8_lossy(bytes.substr(0, MAX_COMMAND_OUTPUT_BYTES));
  return std::string(trim_unicode_whitespace(decoded));
}

asio::awaitable<CommandResult> run_command(CommandSpec spec) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline_after(spec.timeout));

  auto spawned = detail::spawn_child(spec);
  if (!spawned) co_return start_failure(spec, spawned.error().message());
  RunningChild child(executor, *spawned);

  std::string out_bytes;
  std::string err_bytes;
  std::string& report_text = child.report_text();
  bool out_cut = false;
  bool err_cut = false;
  bool report_cut = false;
  auto race = co_await ((read_stream(child.out(), out_bytes, out_cut) &&
                         read_stream(child.err(), err_bytes, err_cut) &&
                         read_stream(child.report(), report_text, report_cut) &&
                         wait_for_exit(child.exit_watch())) ||
                        timer.async_wait(NO_THROW));

  if (race.index() == 1) {
    // The deadline came first, or the awaiting task is being cancelled. Either
    // way the child's group is killed when `child` goes.
    if (std::get<0>(std::get<1>(race))) throw_cancelled();
    co_return CommandFailure(Error(fmt::format("{} 执行超时", spec.program.string())),
                             CommandEnd::time_limit);
  }

  const auto& [out_ec, err_ec, report_ec, exit_ec] = std::get<0>(race);
  for (const auto& ec : {out_ec, err_ec, report_ec, exit_ec}) {
    if (ec == asio::error::operation_aborted) throw_cancelled();
  }
  for (const auto& ec : {out_ec, err_ec, report_ec, exit_ec}) {
    if (ec) co_return start_failure(spec, os_error_text(ec.value()));
  }
  auto exit = child.reap();
  if (!exit) co_return start_failure(spec, exit.error().message());
  const Ending ending = ending_of(spec, *exit, child.held(), report_text);

  CommandOutput output;
  output.stdout_text = spec.raw_stdout ? std::move(out_bytes) : treat_command_output(out_bytes);
  output.stdout_cut = out_cut;
  output.stderr_text = treat_command_output(err_bytes);
  output.success = ending.success;
  output.end = ending.end;
  output.code = ending.code;
  const bool sandbox_failed = ending.end == CommandEnd::sandbox_failed;
  if (output.success || (spec.allow_failure && !sandbox_failed)) co_return output;
  const auto failure = [&ending](std::string text) {
    return CommandFailure(Error(std::move(text)), ending.end, ending.code);
  };
  if (ending.end == CommandEnd::memory_cap) {
    co_return failure(fmt::format("{} 超出内存限制", spec.program.string()));
  }
  if (!output.stderr_text.empty()) co_return failure(std::move(output.stderr_text));
  std::string report =
      spec.raw_stdout ? treat_command_output(output.stdout_text) : std::move(output.stdout_text);
  if (!report.empty()) co_return failure(std::move(report));
  co_return failure(fmt::format("{} 执行失败", spec.program.string()));
}

std::string_view command_end_name(CommandEnd end) {
  switch (end) {
    case CommandEnd::answered:
      return "answered";
    case CommandEnd::memory_cap:
      return "memory_cap";
    case CommandEnd::time_limit:
      return "time_limit";
    case CommandEnd::not_started:
      return "not_started";
    case CommandEnd::sandbox_failed:
      return "sandbox_failed";
    case CommandEnd::crashed:
      return "crashed";
    case CommandEnd::killed:
      return "killed";
  }
  return "unknown";
}

bool server_means_failed(CommandEnd end) {
  return end == CommandEnd::not_started || end == CommandEnd::sandbox_failed ||
         end == CommandEnd::killed;
}

CommandRunner default_command_runner() {
  return [](CommandSpec spec) { return run_command(std::move(spec)); };
}

}  // namespace orvane::process
