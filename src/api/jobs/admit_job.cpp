/*
 * Runs its steps as one coroutine that returns at the first error. An error from publishing or
 * queueing is therefore reported for a job whose row is already stored.
 */
#include "api/jobs/admit_job.hpp"

#include "database/job_writes.hpp"
#include "queue/job_state.hpp"

namespace orvane::api::jobs {

boost::asio::awaitable<Result<model::Job>> admit_job(const AppState& state,
                                                     const database::JobRecord& job,
                                                     uploads::UploadCleanup& files) {
  ORVANE_CO_CHECK(co_await runtime::run_blocking(
      state.blocking_pool, [&] { return database::blocking::insert_jobs(state.db, job); }));
  // Comes before the steps that can still fail: the stored row names these paths now.
  files.release(job.source_path);
  if (job.prepared_path) files.release(*job.prepared_path);
  ORVANE_CO_TRY(model::Job model, queue::publish_job(state.event_bus, job));
  if (job.status == database::JobStatus::queued) ORVANE_CO_CHECK(enqueue_print_job(state, job.id));
  co_return model;
}

}  // namespace orvane::api::jobs
