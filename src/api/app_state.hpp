// The application state: the one record that every HTTP operation and every
// background task shares, built once at start-up (main/build_app_state.hpp).
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "api/access/access_support.hpp"
#include "api/shared_commands.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "events/event_bus.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"
#include "runtime/server_config.hpp"
#include "runtime/task_group.hpp"
#include "runtime/update_config.hpp"

namespace orvane::api {

// The queue's context (store, data folder, bus, blocking pool, task group,
// the LibreOffice program and its lock), held once, with what the HTTP side
// adds to it.
struct AppState : runtime::QueueContext {
  runtime::PrintQueue queue;  // sending half of the print queue
  std::shared_ptr<const runtime::ServerConfig> server_config;
  std::shared_ptr<const runtime::UpdateConfig> updates;

  // Commands and CUPS, as the operations reach them: the services that the
  // pipeline's tasks use, so that a test's seams reach both.
  queue::PipelineServices services;
  // The printer commands that requests run, shared between them (api/printer_commands.hpp).
  SharedCommands printer_commands;

  // The receiving half of the print queue while no worker has taken it, so
  // that queued jobs wait instead of failing to enqueue.
  std::shared_ptr<runtime::PrintQueueReceiver> unclaimed_queue_receiver;

  // Password work and the setup-code gate of the access operations.
  std::shared_ptr<access::AccessState> access;

  // Cancels the tasks and waits for them to end; run it before the runtime stops.
  boost::asio::awaitable<void> stop_tasks();

  // Waits for the work on the blocking pool to finish and its threads to
  // end; call once the runtime has stopped.
  void shutdown();
};

// Sends a job id into the print queue without waiting; fails with
// "打印队列已经停止" once the worker's receiving half is gone.
Status enqueue_print_job(const AppState& state, const Uuid& job_id);

}  // namespace orvane::api
