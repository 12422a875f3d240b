// Deleting a job for good, with its files inside the data folder.
#include <string>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/jobs/job_files.hpp"
#include "database/job_writes.hpp"
#include "events/job_event.hpp"
#include "model/model_conversions.hpp"

namespace orvane::api {
namespace {

inline constexpr std::string_view ADMIN_REQUIRED = "需要管理员登录";

}  // namespace

vivo::ApiResult ApiImpl::delete_job(vivo::Call call, Uuid job_id) {
  // Checked before the lookup, so a caller who is no administrator gets 401 whether or not the job
  // exists.
  if (!call.caller->is_admin()) co_return Refusal(401, ADMIN_REQUIRED);
  ORVANE_CO_TRY(auto found, co_await jobs::find_job(*state_, job_id));
  if (!found) co_return Refusal(404, model::JOB_NOT_FOUND_MESSAGE);
  // The row goes first: if the store fails here, the operation ends with the files untouched and
  // the job still complete.
  ORVANE_CO_CHECK(co_await runtime::run_blocking(state_->blocking_pool, [&] {
    return database::blocking::delete_job_row(state_->db, job_id);
  }));
  // Works from the record read above, as the row that named these paths is gone.
  co_await runtime::run_blocking(state_->blocking_pool,
                                 [&] { jobs::remove_job_files(*state_->data_dir, *found); });
  events::publish_job_deleted_event(state_->event_bus, job_id);
  co_return vivo::ApiResponse::empty(204);
}

}  // namespace orvane::api
