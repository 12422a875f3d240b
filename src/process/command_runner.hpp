// The one way the server starts external programs: no shell, explicit
// arguments, the server's environment plus additions, a time limit, and both
// output streams captured (each kept to MAX_COMMAND_OUTPUT_BYTES).
//
// Each child runs in a process group of its own. When the time limit passes,
// or the awaiting coroutine is cancelled or destroyed before the run ends, the
// whole group receives SIGKILL and the child is reaped in the background. The
// child inherits no descriptor of the server besides standard input, output
// and error. A run may cap the memory of the child and of whatever it starts.
// Its result says how it ended (CommandEnd), so that a caller can tell what
// the program made of its input from a failure of the server's own means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace orvane::process {

// The most of each captured stream that a CommandOutput holds (2 MiB).
inline constexpr std::size_t MAX_COMMAND_OUTPUT_BYTES = 2 * 1024 * 1024;

// How a child that opens a client's document is held: no network, a
// read-only view of the system's programs and libraries (and fonts, for a
// converter), of the program itself and of `readable`, a /proc, /tmp and host
// name of its own, `work_dir` the only place it may write, standard input on
// /dev/null, an environment of its own, and ended with the server. How much of this the machine can
// build is the runner's business (process/sandbox.hpp). The sandbox ends the child when the thread
// that started it ends: start confined children from threads that live as long as they do (the I/O
// threads).
struct Confinement {
  // How much of the system the child sees besides its program and `readable`.
  enum class SystemView {
    // The programs and libraries, fonts and their configuration,
    // LibreOffice's configuration and a few devices (/dev/null, the random
    // sources): what a converter needs.
    converter,
    // The programs and libraries alone, and no device: for a program of ours
    // that reads its document and writes its answer (the picture tool, the
    // PDF examination). Less to build, so it starts sooner.
    libraries,
  };

  // The only folder the child may write; also its working folder.
  std::filesystem::path work_dir;
  // Files and folders outside the work folder that it reads (the document,
  // the program's own installation), each seen read-only at its own path.
  std::vector<std::filesystem::path> readable;
  SystemView view = SystemView::converter;
};

struct CommandSpec {
  // The executable. A bare name (no "/") is looked up along PATH (a confined
  // child's own PATH, "/usr/bin:/bin").
  std::filesystem::path program;
  // Passed in order, each as one argument.
  std::vector<std::string> args;
  // Set in the child on top of the server's environment (of a confined
  // child's own: PATH, HOME and TMPDIR in its work folder, LANG); replaces a
  // value that is already set.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working folder; none keeps the server's. A confined child
  // works in its work folder.
  std::optional<std::filesystem::path> current_dir;
  // Time limit of the whole run.
  std::chrono::nanoseconds timeout{std::chrono::seconds(10)};
  // A non-zero exit still yields a CommandOutput.
  bool allow_failure = false;
  // Standard output is kept as the bytes read (at most
  // MAX_COMMAND_OUTPUT_BYTES): neither decoded nor trimmed, for a caller that
  // reads it as a document of its own format.
  bool raw_stdout = false;
  // The most data memory (heap and private mappings, in bytes) the child and
  // the programs it starts may take, set before the program starts (Linux's
  // RLIMIT_DATA). None: no cap.
  std::optional<std::uint64_t> memory_limit;
  // Set: the child opens a client's document and is confined (see
  // Confinement). None: it reaches whatever the server reaches.
  std::optional<Confinement> confinement;
};

// How a run ended, decided from what the runner saw itself (the exit status,
// orvane-confine's report on the program it holds, the time limit), never from
// what the program or the sandbox wrote.
enum class CommandEnd {
  // The program exited by itself, with any status.
  answered,
  // The program failed after its resident memory came near its memory cap: a
  // program out of memory under its cap dies in its own way (a complaint, an
  // abort, a crash).
  memory_cap,
  // The time limit passed; the child's group was killed.
  time_limit,
  // The program could not be started, or waiting for it or reading its
  // output failed.
  not_started,
  // What holds a confined program (bubblewrap, orvane-confine) could not be
  // set up, refused the program, or ended without telling how the program
  // ended.
  sandbox_failed,
  // A signal that the kernel sends for the program's own fault ended it
  // (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT): it crashed (for a
  // confined converter that failed, also a process it started).
  crashed,
  // Any other signal ended it (SIGKILL of the OOM killer or of an operator,
  // SIGTERM, ...), or, for a confined converter that failed, a process it
  // started (a launcher's worker): nothing of the run asked for it. The time
  // limit's own SIGKILL is time_limit.
  killed,
};

// The end's name for logs ("answered", "memory_cap", ...).
std::string_view command_end_name(CommandEnd end);

// The end tells of a failure of the server's means, not of what the program
// was given: it could not be started, its sandbox failed, or a signal that
// nobody asked for killed it.
bool server_means_failed(CommandEnd end);

struct CommandOutput {
  // Each stream: at most MAX_COMMAND_OUTPUT_BYTES bytes, decoded as UTF-8
  // (invalid sequences become U+FFFD) and trimmed of Unicode white space.
  std::string stdout_text;
  std::string stderr_text;
  // The child exited by itself with status 0.
  bool success = false;
  // Standard output went on past MAX_COMMAND_OUTPUT_BYTES: what is kept is
  // only its beginning.
  bool stdout_cut = false;
  // answered, or, with failure allowed, memory_cap, crashed or killed.
  CommandEnd end = CommandEnd::answered;
  // The exit status (answered, memory_cap after an exit) or the signal
  // (crashed, killed, memory_cap after a signal).
  int code = 0;

  friend bool operator==(const CommandOutput&, const CommandOutput&) = default;
};

// A run that gave no CommandOutput: its error, in the texts of run_command,
// with how the run ended. It is an Error, and passes on as one where the end
// does not matter; an Error made into it is a program's own complaint
// (answered), as a scripted runner in tests gives it.
class CommandFailure : public Error {
 public:
  CommandFailure(Error error, CommandEnd end = CommandEnd::answered,  // NOLINT: an Error is one
                 int code = 0)
      : Error(std::move(error)), end_(end), code_(code) {}

  CommandEnd end() const noexcept { return end_; }
  // As CommandOutput::code.
  int code() const noexcept { return code_; }

 private:
  CommandEnd end_;
  int code_;
};

using CommandResult = Result<CommandOutput, CommandFailure>;

// Runs the program to its end on the caller's executor; never blocks a thread.
// Errors, with their ends:
//   "{program} 执行超时"  the time limit passed (the child's group is killed);
//                         time_limit;
//   "无法启动 {program}"  starting, waiting or reading failed (OS error as
//                         cause); not_started;
//   "{program} 超出内存限制"  the run failed with a memory cap, after its
//                         resident memory came near the cap; memory_cap;
//   the treated standard error, else the treated standard output, else
//   "{program} 执行失败", when the exit is not a success and failure is not
//   allowed (no cause): answered, crashed, killed; the same texts, whether
//   failure is allowed or not, when the sandbox of a confined program failed
//   (bubblewrap's or orvane-confine's words are on its standard error):
//   sandbox_failed.
boost::asio::awaitable<CommandResult> run_command(CommandSpec spec);

// Something that runs commands like run_command: the real runner in the
// server, a scripted one in tests of the callers.
using CommandRunner = std::function<boost::asio::awaitable<CommandResult>(CommandSpec)>;

// A CommandRunner that calls run_command.
CommandRunner default_command_runner();

// The treatment of one captured stream: cut to MAX_COMMAND_OUTPUT_BYTES at a
// byte position, lossy UTF-8 decoding, Unicode white space trimmed.
std::string treat_command_output(std::string_view bytes);

}  // namespace orvane::process
