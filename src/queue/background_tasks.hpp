// The print pipeline's background tasks, as the application state starts
// them (printer watch, CUPS tracking recovery, page-count backfill, then the
// print-queue worker), each given the services that the state holds.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

// An empty entry is not started.
struct BackgroundTasks {
  std::function<boost::asio::awaitable<void>(database::Database, events::EventBus,
                                             runtime::BlockingPool, PipelineServices)>
      watch_printers;
  std::function<boost::asio::awaitable<void>(runtime::QueueContext, PipelineServices)>
      recover_cups_tracking;
  std::function<boost::asio::awaitable<void>(runtime::QueueContext, PipelineServices)>
      backfill_page_counts;
  std::function<boost::asio::awaitable<void>(runtime::QueueContext, runtime::PrintQueueReceiver,
                                             PipelineServices)>
      run_print_queue;
};

// The real tasks.
BackgroundTasks pipeline_background_tasks();

}  // namespace orvane::queue
