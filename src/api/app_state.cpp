#include "api/app_state.hpp"
#include "queue/background_tasks.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.hpp"
#include "common/time.hpp"
#include "database/jobs.hpp"
#include "events/heartbeat.hpp"

namespace orvane::api {
namespace asio = boost::asio;

namespace {

std::optional<std::string> env_value(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// Jobs that a stop caught in "converting", or in "printing" before CUPS gave a
// request id, can never finish: mark them failed. No event is published.
Status recover_interrupted_jobs(const database::Database& db) {
  ORVANE_TRY(const std::size_t recovered, database::blocking::fail_interrupted_jobs(db, now_utc()));
  if (recovered > 0) {
    log::warn(log::API, INTERRUPTED_JOBS_RECOVERED, {{"recovered", std::to_string(recovered)}});
  }
  return {};
}

// Starts `task(args...)` detached. The task function lives as long as the
// task, so its captures stay valid.
template <class Fn, class... Args>
void spawn_detached(const asio::any_io_executor& executor, Fn task, Args... args) {
  asio::co_spawn(
      executor,
      [task = std::move(task), ... args = std::move(args)]() mutable -> asio::awaitable<void> {
        co_await task(std::move(args)...);
      },
      asio::detached);
}

}  // namespace

void AppState::shutdown() {
  // Work already on the pool finishes; nothing new arrives once the runtime
  // has stopped. Stopping the pool instead would strand queued work whose
  // handlers hold the pool itself, and it would never be freed.
  if (blocking_pool) blocking_pool->join();
}

runtime::BackgroundTasks default_background_tasks() { return queue::pipeline_background_tasks(); }

Result<std::shared_ptr<AppState>> build_app_state(const asio::any_io_executor& executor,
                                                  database::Database db, database::DataDir data_dir,
                                                  runtime::ServerConfig config,
                                                  runtime::BackgroundTasks tasks) {
  // 1. Interrupted jobs.
  ORVANE_CHECK(recover_interrupted_jobs(db));

  auto pool = runtime::make_blocking_pool();

  // 2-3. The bus (no receiver until an event stream subscribes) and the heartbeat.
  events::EventBus bus;
  events::start_heartbeat(executor, bus);

  // 4. Printer watch.
  if (tasks.watch_printers) {
    spawn_detached(executor, std::move(tasks.watch_printers), db, bus);
  }

  // 5. The print queue.
  auto [sender, receiver] = runtime::make_print_queue(executor);

  // 6-8. The context of the pipeline tasks, then the tasks themselves.
  runtime::QueueContext queue_context{
      runtime::libreoffice_path_from(env_value("ORVANE_LIBREOFFICE")),
      db,
      data_dir,
      bus,
      std::make_shared<runtime::AsyncMutex>(),
      pool};
  if (tasks.recover_cups_tracking) {
    spawn_detached(executor, std::move(tasks.recover_cups_tracking), queue_context);
  }
  if (tasks.backfill_page_counts) {
    spawn_detached(executor, std::move(tasks.backfill_page_counts), queue_context);
  }
  std::shared_ptr<runtime::PrintQueueReceiver> unclaimed;
  if (tasks.run_print_queue) {
    spawn_detached(executor, std::move(tasks.run_print_queue), queue_context, std::move(receiver));
  } else {
    unclaimed = std::make_shared<runtime::PrintQueueReceiver>(std::move(receiver));
  }

  // 9-12. Release check and upgrade settings.
  auto updates =
      std::make_shared<const runtime::UpdateConfig>(runtime::build_update_config(config.data_dir));

  // 13-14. The state.
  auto state = std::make_shared<AppState>(
      AppState{std::move(queue_context), std::move(sender), db, data_dir,
               std::make_shared<const runtime::ServerConfig>(std::move(config)), bus,
               std::move(updates), std::move(pool), std::move(unclaimed)});

  // 15. Jobs still waiting go back into the queue, oldest first, ahead of any
  // new upload (nothing is served before this returns).
  ORVANE_TRY(const auto queued, database::blocking::list_queued_job_ids(db));
  for (const auto& job_id : queued) ORVANE_CHECK(enqueue_print_job(*state, job_id));

  return state;
}

Status enqueue_print_job(const AppState& state, const Uuid& job_id) {
  return state.queue.send(job_id);
}

}  // namespace orvane::api
