/*
 * Follows jobs handed to CUPS until they end, and takes up such jobs again at start-up. Each round
 * of track_cups_job reads the job afresh, asks CUPS for its state, turns the answer into a status
 * change, stores it when the answer is new, and pauses. Changes go through set_job_status as the
 * cups_tracking writer, so a cancel or delete made elsewhere wins and ends the tracking. The two
 * track_ coroutines wrap that loop and log its error; recover_cups_tracking spawns one of them for
 * each held job that has a request id.
 */
#include "queue/job_tracking.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "common/time.hpp"
#include "cups/printers.hpp"
#include "cups/request_id.hpp"
#include "database/cups_tracking_store.hpp"
#include "database/jobs.hpp"
#include "model/model_conversions.hpp"
#include "queue/job_state.hpp"
#include "queue/store_retry.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::queue {
namespace asio = boost::asio;
using cups::CupsJobState;
using database::JobRecord;
using database::JobStatus;
using Kind = CupsJobState::Kind;

namespace {

// What one round learned, kept to compare with the next: an answer with the same state and the
// same pages is not stored again.
struct PollAnswer {
  CupsJobState state;
  std::optional<std::uint32_t> pages;
  friend bool operator==(const PollAnswer&, const PollAnswer&) = default;
};

// Uses the rule for the cups_tracking writer, so the loop stops by itself once the job is in a
// status from which this writer may not change it.
bool still_tracked(const JobRecord& job) {
  return database::writer_expects(database::StatusWriter::cups_tracking, job.status,
                                  job.request_id.has_value());
}

// Whether CUPS answers that the job's printer no longer exists; a printer
// that cannot be asked about counts as present.
asio::awaitable<bool> printer_removed(const runtime::QueueContext& ctx,
                                      const PipelineServices& services, const JobRecord& job) {
  if (!cups::validate_printer_name(job.printer)) co_return false;
  try {
    auto exists = co_await runtime::run_blocking(
        ctx.blocking_pool, [&] { return services.cups->printer_exists(job.printer); });
    // Only a clear "no" counts as removed. The caller fails the job for good on true, so an error
    // while asking must not lead there.
    co_return exists && !*exists;
  } catch (const std::exception&) {
    co_return false;
  }
}

// Writes a change while the job is still "submitted" or "printing" (a cancel
// or a delete meanwhile wins), once the store takes it; false when the job
// had moved on.
asio::awaitable<Result<bool>> store_change(const runtime::QueueContext& ctx,
                                           const std::optional<StoreRetry>& retry, const Uuid& id,
                                           const database::JobStatusChange& change) {
  // With a retry the store's refusals are waited out, so an error here is the model's and comes
  // after the change was stored.
  ORVANE_CO_TRY(
      const auto stored,
      co_await set_job_status(ctx, database::StatusWriter::cups_tracking, id, change, retry));
  co_return stored.has_value();
}

// Pauses go through the same clock as the deadline, so both follow one time.
asio::awaitable<void> pause(const runtime::TaskClock& clock,
                            std::chrono::steady_clock::duration interval) {
  co_await clock.wait_until(clock.now() + interval);
}

asio::awaitable<void> run_tracking(runtime::QueueContext ctx, JobRecord job, std::string request_id,
                                   PipelineServices services, std::string_view stopped_message) {
  // Copied out before job is moved into the tracking, as the log line below still needs it.
  const std::string job_id = job.id.to_string();
  auto ended = co_await track_cups_job(std::move(ctx), std::move(job), std::move(request_id),
                                       std::move(services));
  if (!ended) {
    log::warn(log::QUEUE, stopped_message, {{"job", job_id}, {"error", ended.error().message()}});
  }
}

}  // namespace

// The flag is true for the three states that end a job. A held or stopped job goes back to
// submitted, so a status can step from printing to submitted and forward again. The states without
// a mapping give none, which leaves the stored status alone.
std::optional<TrackedStatus> tracked_status(const CupsJobState& state) {
  switch (state.kind) {
    case Kind::pending:
      return TrackedStatus{JobStatus::submitted, "等待打印机处理", false};
    case Kind::held:
      return TrackedStatus{JobStatus::submitted, "系统打印队列已暂停", false};
    case Kind::processing:
      return TrackedStatus{JobStatus::printing, "打印机正在打印", false};
    case Kind::processing_stopped:
      return TrackedStatus{JobStatus::submitted, "打印任务已停止，等待恢复", false};
    case Kind::canceled:
      return TrackedStatus{JobStatus::cancelled, "系统打印任务已取消", true};
    case Kind::aborted:
      return TrackedStatus{JobStatus::failed, "系统打印任务失败", true};
    case Kind::completed:
      return TrackedStatus{JobStatus::completed, "系统报告打印完成", true};
    case Kind::not_listed:
    case Kind::other:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<database::JobStatusChange> tracked_change(const cups::CupsJobStatus& status,
                                                        const JobRecord& job) {
  // An unmapped state gives no change at all, not even of the page count.
  const auto mapped = tracked_status(status.state);
  if (!mapped) return std::nullopt;
  return database::JobStatusChange{.status = mapped->status,
                                   .message = mapped->message,
                                   .completed_pages = printed_pages(status, job.total_pages),
                                   .at = now_utc()};
}

asio::awaitable<Result<cups::CupsJobStatus>> query_cups_job(const runtime::QueueContext& ctx,
                                                            const PipelineServices& services,
                                                            const JobRecord& job,
                                                            const std::string& request_id) {
  ORVANE_CO_CHECK(cups::validate_printer_name(job.printer));
  ORVANE_CO_TRY(const cups::RequestId parsed, cups::parse_request_id(request_id));
  // The request id names a printer too. One that differs from the job's is refused before CUPS is
  // asked, since the number would then be looked up under the wrong printer.
  if (parsed.printer != job.printer) co_return Error(std::string(JOB_PRINTER_MISMATCH));
  const std::int32_t number = parsed.job_id;
  try {
    // The lambda's references point into this coroutine and its caller's arguments, which stay
    // alive while it is awaited.
    co_return co_await runtime::run_blocking(
        ctx.blocking_pool, [&] { return services.cups->query_job_state(job.printer, number); });
  } catch (const std::exception&) {
    // An exception becomes an error value, so the tracking loop treats it like any other
    // unreadable state and asks again.
    co_return Error(std::string(CUPS_QUERY_TASK_FAILED));
  }
}

std::optional<std::uint32_t> printed_pages(const cups::CupsJobStatus& status,
                                           std::optional<std::uint32_t> total_pages) {
  // The count is held to the job's total: 7 impressions of 5 pages give 5, while 7 with no known
  // total stay 7.
  if (status.impressions_completed && total_pages) {
    return std::min(*status.impressions_completed, *total_pages);
  }
  // A completed job without a count is taken as fully printed, so a total of 5 gives 5. In other
  // states a missing count stays missing.
  if (status.state.kind == Kind::completed && !status.impressions_completed) return total_pages;
  return status.impressions_completed;
}

asio::awaitable<Status> track_cups_job(runtime::QueueContext ctx, JobRecord job,
                                       std::string request_id, PipelineServices services) {
  // Fixed once at the start, so pauses and failed queries use it up. It is tested only between
  // rounds, and a job taken up again at start-up gets a full new period.
  const auto deadline = services.clock.now() + services.tracking.deadline;
  // Always filled here, which is what makes the *retry below valid; it is optional only because
  // set_job_status takes it so.
  const std::optional<StoreRetry> retry = store_retry(services);
  const Uuid id = job.id;
  // Empty at first, so the first mapped answer is stored even when it matches the status the job
  // already has.
  std::optional<PollAnswer> previous;
  for (;;) {
    // Running out of time is not an error: the tracking ends and the job keeps the status last
    // stored.
    if (services.clock.now() >= deadline) co_return Status{};

    // Read in each round, so that a cancel, a deletion or a new page total made since the last one
    // is seen before CUPS is asked.
    auto found = co_await read_job(ctx, *retry, id);
    if (!found) co_return Error(std::string(model::JOB_NOT_FOUND_MESSAGE));
    const JobRecord current = std::move(*found);
    if (!still_tracked(current)) co_return Status{};

    auto status = co_await query_cups_job(ctx, services, current, request_id);
    // CUPS drops the jobs of a printer that is removed: the job would wait
    // for ever, so it fails as a job for a missing printer does.
    if (!status || status->state.kind == Kind::not_listed) {
      // The printer is asked about only after an error or a job that is not listed, so ordinary
      // rounds cost one CUPS query.
      const bool removed = co_await printer_removed(ctx, services, current);
      if (removed) {
        const std::string message = fmt::format(PRINTER_NOT_FOUND, current.printer);
        // A named local, because set_job_status needs the change to outlive the awaited call.
        const database::JobStatusChange change{
            .status = JobStatus::failed, .message = message, .at = now_utc()};
        auto stored = co_await store_change(ctx, retry, id, change);
        if (!stored) co_return std::move(stored).error();
        // Whether the write took effect does not matter here: the job has either failed now or had
        // already moved on, and both end the tracking.
        co_return Status{};
      }
    }
    if (!status) {
      log::warn(log::QUEUE, CUPS_STATE_UNREADABLE,
                {{"job", id.to_string()},
                 {"request_id", request_id},
                 {"error", status.error().message()}});
      // One unreadable answer proves nothing about the job, so the loop waits and asks again until
      // the deadline. previous is left as it was, so the same answer after the gap is not stored
      // twice.
      co_await pause(services.clock, services.tracking.poll_interval);
      continue;
    }

    const PollAnswer answer{status->state, printed_pages(*status, current.total_pages)};
    const auto change = tracked_change(*status, current);
    // Printing with 3 pages, again 3, then 4 gives writes in the first and third rounds only. A
    // job not listed while its printer is still there has no change to store, so the loop goes on
    // asking.
    if (previous != answer && change) {
      auto stored = co_await store_change(ctx, retry, id, *change);
      if (!stored) co_return std::move(stored).error();
      if (!*stored) co_return Status{};  // moved on meanwhile (cancel, delete, ...)
    }
    // Unmapped answers are remembered too, so a state that returns after one of them is stored
    // again.
    previous = answer;
    // Tested after the write, so the final status is in the store before the tracking ends.
    if (change && database::is_finished(change->status)) co_return Status{};
    co_await pause(services.clock, services.tracking.poll_interval);
  }
}

// Takes its arguments by value, since a spawned coroutine can outlive the code that started it.
asio::awaitable<void> track_submitted_job(runtime::QueueContext ctx, JobRecord job,
                                          std::string request_id, PipelineServices services) {
  co_await run_tracking(std::move(ctx), std::move(job), std::move(request_id), std::move(services),
                        TRACKING_STOPPED);
}

asio::awaitable<void> track_recovered_job(runtime::QueueContext ctx, JobRecord job,
                                          std::string request_id, PipelineServices services) {
  co_await run_tracking(std::move(ctx), std::move(job), std::move(request_id), std::move(services),
                        RECOVERED_TRACKING_STOPPED);
}

asio::awaitable<void> recover_cups_tracking(runtime::QueueContext ctx, PipelineServices services) {
  // The jobs are read until the store answers: one left out would stay
  // "printing" with nothing to follow it.
  const StoreRetry retry = store_retry(services);
  const StoreWork work{TRACKING_RECOVERY_FAILED, TRACKING_RECOVERED};
  // Runs on each attempt until the store answers; its reference to ctx holds because the await
  // below finishes within this coroutine.
  const std::function<Result<std::vector<JobRecord>>()> list = [&] {
    return database::blocking::list_jobs_held_by_cups(ctx.db);
  };
  const std::string no_job;
  auto jobs = co_await until_store_answers(ctx, retry, work, no_job, list);
  // The spawned trackers run on the executor that this coroutine runs on.
  const auto executor = co_await asio::this_coro::executor;
  for (auto& job : jobs) {
    // Without a request id there is nothing to ask CUPS about, so the job is passed over.
    if (!job.request_id) continue;
    // The request id and the name are copied out before the call that moves job. The order in
    // which arguments are evaluated is not fixed, so reading job within that call could find it
    // already moved from.
    std::string request_id = *job.request_id;
    std::string name = "CUPS tracking " + job.id.to_string();
    // ctx and services are copied for each tracker, so they remain valid after this coroutine has
    // returned.
    ctx.tasks->spawn(executor, std::move(name),
                     track_recovered_job(ctx, std::move(job), std::move(request_id), services));
  }
}

}  // namespace orvane::queue
