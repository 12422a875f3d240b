// Commands that requests run again and again (the printer listings, which
// every page and phone asks for), shared and bounded: a caller that asks for
// a command while the same one runs takes its answer, at most a few run at
// once, and each running one holds room for its descriptors in the room of
// the connection whose request started it. A flood of callers thus costs the
// server a few children, never one per caller.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "process/command_runner.hpp"
#include "runtime/task_group.hpp"
#include "vivo/descriptor_room.hpp"

namespace orvane::api {

// How many shared commands run at once. The listings are few ("lpstat -e",
// "lpstat -p" and one "lpoptions" per printer asked about) and CUPS answers
// each in milliseconds: four let a printer list and the options of two or
// three printers go on together, while any number of callers costs at most
// four children and their 40 descriptors of room.
inline constexpr std::size_t MAX_SHARED_COMMANDS = 4;

class SharedCommands {
 public:
  // What a caller gets: the result of the run it took, or that the run found
  // no room for its descriptors (its result is then an error of that name).
  struct Outcome {
    process::CommandResult result;
    bool no_room = false;
  };

  explicit SharedCommands(std::size_t max_running = MAX_SHARED_COMMANDS);

  // Runs `spec` with `runner`, or, when a run of the same command (program,
  // arguments, environment, working folder, time limit and failure rule) is
  // under way or about to start, takes its outcome instead, its error
  // included. A run that must start first waits for a place among the
  // `max_running`, at most the command's time limit (then it fails as the
  // runner fails on a time-out), then for room for its descriptors in
  // `room` (none: nothing counted); its place and room are held until it
  // ends. The run itself is a task of `tasks`, so that a caller that goes
  // (its task cancelled) leaves it to the others; one that goes before its
  // run has started hands the start to the callers left.
  boost::asio::awaitable<Outcome> run(process::CommandSpec spec, process::CommandRunner runner,
                                      vivo::DescriptorRoom* room,
                                      std::shared_ptr<runtime::TaskGroup> tasks) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::api
