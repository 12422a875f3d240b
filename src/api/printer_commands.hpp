// The printer commands (lpstat, lpoptions) that a request runs: shared with
// those of every other request through the application's SharedCommands, and
// counted in the room of the request's connection. The printer watch and
// the worker's printer check run theirs apart: they are the server's own
// work (its reserve), one command each at a time, and a print must never
// wait behind the callers of a page.
#pragma once

#include <memory>
#include <utility>

#include "api/app_state.hpp"
#include "api/request_room.hpp"
#include "common/error.hpp"
#include "common/failure.hpp"
#include "process/command_runner.hpp"
#include "vivo/descriptor_room.hpp"

namespace orvane::api {

class PrinterCommands {
 public:
  // `room` (none: nothing counted) must outlive the commands run.
  PrinterCommands(const AppState& state, vivo::DescriptorRoom* room);

  // The runner to hand to the printer functions of the cups module.
  const process::CommandRunner& runner() const { return runner_; }

  // Whether a command of this request found no room for its descriptors.
  bool found_no_room() const { return *no_room_; }

  // The result of a printer function as the request answers it: the 503
  // NO_ROOM_FOR_REQUEST refusal once a command found no room (also when the
  // function made do without its output: a printer would be shown idle for
  // want of its state line), else the result.
  template <class T>
  Result<T, Failure> checked(Result<T> result) const {
    if (found_no_room()) return Refusal(503, NO_ROOM_FOR_REQUEST);
    if (!result) return std::move(result).error();
    return std::move(result).value();
  }

 private:
  std::shared_ptr<bool> no_room_ = std::make_shared<bool>(false);
  process::CommandRunner runner_;
};

}  // namespace orvane::api
