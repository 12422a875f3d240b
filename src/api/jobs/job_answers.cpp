#include "api/jobs/job_answers.hpp"

#include "database/jobs.hpp"
#include "events/job_event.hpp"
#include "vivo/models/error_response.hpp"
#include "vivo/models/model_conversions.hpp"

namespace orvane::api::jobs {

vivo::ApiResponse error_answer(unsigned status, std::string message) {
  return vivo::ApiResponse::json(status, vivo::make_error_response(std::move(message)),
                                 vivo::serialize_error_response);
}

vivo::ApiResponse job_answer(unsigned status, vivo::Job job) {
  return vivo::ApiResponse::json(status, vivo::JobDetail{std::move(job), std::nullopt},
                                 vivo::serialize_job_detail);
}

boost::asio::awaitable<Result<std::optional<database::JobRecord>>> find_job(const AppState& state,
                                                                            const Uuid& id) {
  co_return co_await run_blocking(state.blocking_pool,
                                  [&] { return database::find_job(state.db, id); });
}

Result<vivo::Job> publish_job(const AppState& state, const database::JobRecord& record) {
  ORVANE_TRY(vivo::Job job, vivo::job_to_model(record));
  events::publish_job_event(state.event_bus, job);
  return job;
}

}  // namespace orvane::api::jobs
