/*
 * Adapts the application's shared commands to a plain command runner for one request. A flag held
 * jointly by the runner and its owner records that a command got no room, since the command result
 * alone reaches the printer functions.
 */
#include "api/printer_commands.hpp"

namespace orvane::api {
namespace {

boost::asio::awaitable<process::CommandResult> run_shared(SharedCommands shared,
                                                          process::CommandRunner runner,
                                                          vivo::DescriptorRoom* room,
                                                          std::shared_ptr<runtime::TaskGroup> tasks,
                                                          std::shared_ptr<bool> no_room,
                                                          process::CommandSpec spec) {
  auto outcome = co_await shared.run(std::move(spec), std::move(runner), room, std::move(tasks));
  // Only ever raised: when one command finds no room and the next succeeds, the flag stays true.
  if (outcome.no_room) *no_room = true;
  co_return std::move(outcome.result);
}

}  // namespace

PrinterCommands::PrinterCommands(const AppState& state, vivo::DescriptorRoom* room)
    : runner_([shared = state.printer_commands, runner = state.services.run, room,
               tasks = state.tasks, no_room = no_room_](process::CommandSpec spec) {
        return run_shared(shared, runner, room, tasks, no_room, std::move(spec));
      }) {}

}  // namespace orvane::api
