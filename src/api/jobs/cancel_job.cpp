// Cancelling a job: withdrawn from CUPS first when CUPS holds it; a finished
// job stays as it is, and one that CUPS had already ended takes that end.
#include <optional>
#include <string>
#include <utility>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/request_room.hpp"
#include "cups/cancel_job.hpp"
#include "database/jobs.hpp"
#include "model/model_conversions.hpp"
#include "queue/job_state.hpp"
#include "queue/job_tracking.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using database::JobStatus;
using database::StatusWriter;

inline constexpr std::string_view CANCELLED_MESSAGE = "已取消";

// How often the cancel looks again at a job that moved on between its read
// and its write (queued to converting to submitted is the longest way).
constexpr int ATTEMPTS = 8;

// A change of the job's status, and who writes it.
struct Ending {
  StatusWriter writer;
  database::JobStatusChange change;
};

// What ends a job whose withdrawal CUPS refused. CUPS refuses to cancel a
// job that has already ended (completed, cancelled or aborted, in the
// tracking's last few seconds before it noticed) and one it does not know:
// its end is then asked of CUPS, as the tracking asks it, and written as the
// tracking writes it, so that whichever of the two comes second changes
// nothing. A job that CUPS does not hold is cancelled: nothing is left to
// print it. None when CUPS still holds the job as active or cannot say: the
// refusal stands.
asio::awaitable<std::optional<Ending>> ended_in_cups(const AppState& state,
                                                     const database::JobRecord& job) {
  auto reported = co_await queue::query_cups_job(state, state.services, job, *job.request_id);
  if (!reported) co_return std::nullopt;
  if (reported->state.kind == cups::CupsJobState::Kind::not_listed) {
    co_return Ending{StatusWriter::cancel_in_cups,
                     {.status = JobStatus::cancelled, .message = CANCELLED_MESSAGE}};
  }
  auto change = queue::tracked_change(*reported, job);
  if (!change || !database::is_finished(change->status)) co_return std::nullopt;
  co_return Ending{StatusWriter::cups_tracking, std::move(*change)};
}

}  // namespace

vivo::ApiResult ApiImpl::cancel_job(vivo::Call call, Uuid job_id) {
  ORVANE_CO_TRY(auto found, co_await jobs::find_job(*state_, job_id));
  if (!found) co_return Refusal(404, model::JOB_NOT_FOUND_MESSAGE);

  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    database::JobRecord& job = *found;
    // A finished job is not rewritten, and CUPS is not asked.
    if (database::is_finished(job.status)) {
      ORVANE_CO_TRY(auto model, model::job_to_model(job));
      co_return jobs::job_answer(200, std::move(model));
    }
    // The cancel is written only while the job is still where it was seen:
    // with a request id CUPS holds it and is told first; without one the
    // worker has not handed it over, and finds it cancelled before it does.
    // A row of an older store may read "submitted" or "printing" without a
    // request id: nothing in CUPS is known to withdraw, so it is only marked.
    const bool in_cups = job.request_id.has_value();
    Ending ending{in_cups ? StatusWriter::cancel_in_cups : StatusWriter::cancel_before_cups,
                  {.status = JobStatus::cancelled, .message = CANCELLED_MESSAGE}};
    if (in_cups) {
      // The withdrawal runs a program: room for it, as for every program a
      // request starts, so that cancels sent at once cannot take the reserve.
      ORVANE_CO_TRY(vivo::DescriptorRoom::Hold room,
                    co_await hold_room(call.descriptors, PROGRAM_DESCRIPTORS));
      auto withdrawn = co_await cups::cancel_job(state_->services.run, *job.request_id);
      room.reset();
      if (!withdrawn) {
        auto ended = co_await ended_in_cups(*state_, job);
        if (!ended) co_return std::move(withdrawn).error();
        ending = std::move(*ended);
      }
    }
    ORVANE_CO_TRY(auto updated,
                  co_await queue::set_job_status(*state_, ending.writer, job_id, ending.change,
                                                 queue::NO_STORE_RETRY));
    if (updated) {
      ORVANE_CO_TRY(auto model, model::job_to_model(*updated));
      co_return jobs::job_answer(200, std::move(model));
    }
    // The job moved on (or went): look again.
    ORVANE_CO_TRY(found, co_await jobs::find_job(*state_, job_id));
    ORVANE_CO_TRY(auto still, model::require_job(std::move(found)));
    found = std::move(still);
  }
  co_return Error("打印任务状态变化过快，无法取消");
}

}  // namespace orvane::api
