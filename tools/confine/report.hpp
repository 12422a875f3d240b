// What orvane-confine tells the command runner on its report descriptor, and
// the runner's strict reading of it: whether the program it holds ever ran,
// and how that program ended, facts that the sandbox around it does not pass
// on (bubblewrap folds a signal into an exit status and keeps the resource
// figures of its children to itself).
//
//   started                     the program runs, held as asked
//   bound P                     it bound the Unix socket at path P, where
//                               nothing was before (any number of these)
//   exited N peak B [lost S]    then it exited with status N
//   signalled N peak B [lost S] then signal N ended it
//
// B is the largest resident size, in bytes, of the program or of any process
// it started. "lost S": signal S ended another process of the program's tree
// before the program ended (the first such). N, B and S are decimal. Each
// line ends with a line feed. A report without "started" means that
// orvane-confine could not hold or start the program (it says why on standard
// error) or never ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::confine {

struct ProgramEnd {
  // A signal ended the program; else it exited by itself.
  bool signalled = false;
  // The exit status, or the signal.
  int code = 0;
  std::uint64_t peak_resident_bytes = 0;
  // The signal that ended another process of its tree first; 0: none did.
  int lost_signal = 0;

  friend bool operator==(const ProgramEnd&, const ProgramEnd&) = default;
};

struct Report {
  bool started = false;
  // The sockets it bound where nothing was, in the order told.
  std::vector<std::string> bound;
  // None: the report ended before the program's end was told.
  std::optional<ProgramEnd> end;

  friend bool operator==(const Report&, const Report&) = default;
};

// The "started" line.
std::string started_line();

// The line that tells of a socket bound at `path` (which holds no line feed).
std::string bound_line(std::string_view path);

// The line that tells the program's end.
std::string end_line(const ProgramEnd& end);

// What a whole report says. A line of another form ends the reading: what
// came before it counts, nothing after it.
Report read_report(std::string_view text);

}  // namespace orvane::confine
