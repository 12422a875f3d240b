// The background tasks of the print pipeline that the application state
// starts with the heartbeat. An empty entry is not started.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::runtime {

// Started detached in this order: printer watch, tracking recovery,
// page-count backfill, then the print-queue worker.
struct BackgroundTasks {
  std::function<boost::asio::awaitable<void>(database::Database, events::EventBus)> watch_printers;
  std::function<boost::asio::awaitable<void>(QueueContext)> recover_cups_tracking;
  std::function<boost::asio::awaitable<void>(QueueContext)> backfill_page_counts;
  std::function<boost::asio::awaitable<void>(QueueContext, PrintQueueReceiver)> run_print_queue;
};

}  // namespace orvane::runtime
