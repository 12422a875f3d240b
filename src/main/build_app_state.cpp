#include "main/build_app_state.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/log.hpp"
#include "common/time.hpp"
#include "database/jobs.hpp"
#include "events/heartbeat.hpp"
#include "queue/document_kind.hpp"
#include "queue/job_state.hpp"
#include "queue/store_retry.hpp"
#include "queue/work_folders.hpp"
#include "uploads/unowned_files.hpp"

namespace orvane::startup {
namespace asio = boost::asio;

namespace {

std::optional<std::string> env_value(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// Jobs that a stop caught in "converting", or in "printing" before CUPS gave a
// request id, can never finish: each becomes "failed" through the status
// door. With `retry` a change that the store refuses is asked again until the
// store takes it; without, its job joins `refused`.
asio::awaitable<void> fail_interrupted_jobs(runtime::QueueContext ctx, std::vector<Uuid> ids,
                                            Timestamp at, std::optional<queue::StoreRetry> retry,
                                            std::shared_ptr<std::vector<Uuid>> refused) {
  const database::JobStatusChange change{
      .status = database::JobStatus::failed, .message = INTERRUPTED_JOB_MESSAGE, .at = at};
  std::size_t recovered = 0;
  for (const Uuid& id : ids) {
    auto failed = co_await queue::set_job_status(ctx, database::StatusWriter::interrupted_at_start,
                                                 id, change, retry);
    if (failed && !*failed) continue;  // moved on meanwhile
    if (!failed && !retry) {
      refused->push_back(id);
      continue;
    }
    ++recovered;  // (with `retry` an error comes only after the change was stored)
  }
  if (recovered > 0) {
    log::warn(log::API, INTERRUPTED_JOBS_RECOVERED, {{"recovered", std::to_string(recovered)}});
  }
}

// Runs `task` to its end on a runtime of its own, before the server's runs.
void run_now(asio::awaitable<void> task) {
  asio::io_context local;
  std::exception_ptr failure;
  asio::co_spawn(local, std::move(task), [&](std::exception_ptr e) { failure = e; });
  local.run();
  if (failure) std::rethrow_exception(failure);
}

// Requests and conversions that the previous stop cut short leave files that
// nothing owns: upload files in the data folder, work folders (and perhaps a
// converter still running in one) under the conversion root. Nothing is
// served yet, so no request of this server is among them.
void remove_abandoned_files(const database::Database& db, const std::filesystem::path& data_dir) {
  auto files = uploads::remove_unowned_files(db, data_dir);
  if (!files) {
    log::warn(log::API, ABANDONED_FILES_FAILED, {{"error", files.error().message()}});
  } else if (*files > 0) {
    log::info(log::API, ABANDONED_FILES_REMOVED, {{"removed", std::to_string(*files)}});
  }
  const std::size_t folders =
      queue::remove_abandoned_work_folders(queue::conversion_temp_root(), data_dir);
  if (folders > 0) {
    log::info(log::API, ABANDONED_WORK_FOLDERS_REMOVED, {{"removed", std::to_string(folders)}});
  }
}

// `task(args...)`, with the task function kept in the frame as long as the
// task runs, so its captures stay valid.
template <class Fn, class... Args>
asio::awaitable<void> run_task(Fn task, Args... args) {
  co_await task(std::move(args)...);
}

// Starts `task(args...)` in `group` on a strand of its own.
template <class Fn, class... Args>
void start_task(runtime::TaskGroup& group, const asio::any_io_executor& executor, std::string name,
                Fn task, Args... args) {
  group.spawn(asio::make_strand(executor), std::move(name),
              run_task(std::move(task), std::move(args)...));
}

}  // namespace

Result<std::shared_ptr<api::AppState>> build_app_state(
    const asio::any_io_executor& executor, database::Database db, database::DataDir data_dir,
    runtime::ServerConfig config, queue::PipelineServices services, queue::BackgroundTasks tasks) {
  // What the previous stop cut short: the jobs it interrupted (failed below)
  // and the files it left.
  const Timestamp started = now_utc();
  ORVANE_TRY(auto interrupted, database::blocking::list_job_ids_expected_by(
                                   db, database::StatusWriter::interrupted_at_start));
  remove_abandoned_files(db, *data_dir);

  auto pool = runtime::make_blocking_pool();
  // Every task below, and the tracking tasks that the pipeline starts, belong to it.
  auto group = std::make_shared<runtime::TaskGroup>();

  // The bus (no receiver until an event stream subscribes) and the heartbeat.
  events::EventBus bus;
  group->spawn(asio::make_strand(executor), "heartbeat", events::run_heartbeat(bus));

  // The printer watch.
  if (tasks.watch_printers) {
    start_task(*group, executor, "printer watch", std::move(tasks.watch_printers), db, bus, pool,
               services);
  }

  // The print queue.
  auto [sender, receiver] = runtime::make_print_queue(executor);

  // The state and its queue context, then the pipeline's tasks.
  auto state = std::make_shared<api::AppState>();
  runtime::QueueContext& queue_context = *state;
  queue_context =
      runtime::QueueContext{runtime::libreoffice_path_from(env_value("ORVANE_LIBREOFFICE")),
                            db,
                            data_dir,
                            bus,
                            std::make_shared<runtime::AsyncMutex>(),
                            pool,
                            group};
  // The interrupted jobs fail before anything is served; those whose change
  // the store refuses (a full disk) fail once it takes writes, and the server
  // starts all the same.
  auto refused = std::make_shared<std::vector<Uuid>>();
  if (!interrupted.empty()) {
    run_now(fail_interrupted_jobs(queue_context, std::move(interrupted), started,
                                  queue::NO_STORE_RETRY, refused));
  }
  if (!refused->empty()) {
    start_task(*group, executor, "interrupted jobs", &fail_interrupted_jobs, queue_context,
               std::move(*refused), started,
               std::optional<queue::StoreRetry>(queue::store_retry(services)),
               std::shared_ptr<std::vector<Uuid>>());
  }
  if (tasks.recover_cups_tracking) {
    start_task(*group, executor, "CUPS tracking recovery", std::move(tasks.recover_cups_tracking),
               queue_context, services);
  }
  if (tasks.backfill_page_counts) {
    start_task(*group, executor, "page-count backfill", std::move(tasks.backfill_page_counts),
               queue_context, services);
  }
  if (tasks.run_print_queue) {
    start_task(*group, executor, "print queue", std::move(tasks.run_print_queue), queue_context,
               std::move(receiver), services);
  } else {
    state->unclaimed_queue_receiver =
        std::make_shared<runtime::PrintQueueReceiver>(std::move(receiver));
  }

  // Release check and upgrade settings; the password work and the
  // setup-code gate of the access operations; the services.
  state->queue = std::move(sender);
  state->updates =
      std::make_shared<const runtime::UpdateConfig>(runtime::build_update_config(config.data_dir));
  state->access =
      std::make_shared<api::access::AccessState>(pool->get_executor(), config.setup_code);
  state->server_config = std::make_shared<const runtime::ServerConfig>(std::move(config));
  state->services = std::move(services);

  // Jobs still waiting go back into the queue, oldest first, ahead of any
  // new upload (nothing is served before this returns).
  ORVANE_TRY(const auto queued,
             database::blocking::list_job_ids_expected_by(db, database::StatusWriter::worker_take));
  for (const auto& job_id : queued) ORVANE_CHECK(api::enqueue_print_job(*state, job_id));

  return state;
}

}  // namespace orvane::startup
