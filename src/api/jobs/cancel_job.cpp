// Cancelling a job: withdrawn from CUPS first when CUPS holds it; a finished
// job stays as it is.
#include <array>
#include <string>
#include <vector>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "cups/cancel_job.hpp"
#include "database/jobs.hpp"
#include "model/model_conversions.hpp"
#include "queue/job_state.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using database::JobStatus;

inline constexpr std::string_view CANCELLED_MESSAGE = "已取消";

// How often the cancel looks again at a job that moved on between its read
// and its write (queued to converting to submitted is the longest way).
constexpr int ATTEMPTS = 8;

}  // namespace

vivo::ApiResult ApiImpl::cancel_job(vivo::Call, Uuid job_id) {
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
    if (in_cups) {
      ORVANE_CO_CHECK(co_await cups::cancel_job(state_->services.run, *job.request_id));
    }
    const database::JobStatusChange change{.status = JobStatus::cancelled,
                                           .message = CANCELLED_MESSAGE};
    const database::StatusWriter writer = in_cups ? database::StatusWriter::cancel_in_cups
                                                  : database::StatusWriter::cancel_before_cups;
    ORVANE_CO_TRY(auto updated, co_await queue::set_job_status(*state_, writer, job_id, change,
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
