// The printer watch: lists the printers every four seconds and publishes a
// "printer" event whenever the list, or the failure to list them, differs
// from what it published last.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json.hpp"
#include "common/time.hpp"
#include "cups/printers.hpp"
#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "process/command_runner.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/task_clock.hpp"

namespace orvane::queue {

inline constexpr std::chrono::steady_clock::duration PRINTER_WATCH_PERIOD = std::chrono::seconds(4);

struct PrinterWatchOptions {
  std::chrono::steady_clock::duration period = PRINTER_WATCH_PERIOD;
  process::CommandRunner run;
  runtime::TaskClock clock = runtime::steady_task_clock();
};

// Never ends. The first pass runs at once; passes are due at whole periods
// after the start, and a pass that overran them is followed by one pass at
// once, then the schedule goes on at the next whole period. The settings are
// read on `pool`.
boost::asio::awaitable<void> watch_printers(database::Database db, events::EventBus bus,
                                            runtime::BlockingPool pool,
                                            PrinterWatchOptions options);

// {"at", "printers": [...]}; printer members in ascending key order.
Json printers_event_payload(const std::vector<cups::Printer>& printers, Timestamp at);
// {"at", "error", "printers": []}.
Json printer_error_event_payload(const std::string& message, Timestamp at);

}  // namespace orvane::queue
