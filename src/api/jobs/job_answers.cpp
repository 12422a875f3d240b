#include "api/jobs/job_answers.hpp"

#include "database/jobs.hpp"
#include "events/job_event.hpp"
#include "model/model_conversions.hpp"

namespace orvane::api::jobs {

vivo::ApiResponse job_answer(unsigned status, model::Job job) {
  return vivo::ApiResponse::json(status, model::JobDetail{std::move(job), std::nullopt},
                                 model::serialize_job_detail);
}

boost::asio::awaitable<Result<std::optional<database::JobRecord>>> find_job(const AppState& state,
                                                                            const Uuid& id) {
  co_return co_await runtime::run_blocking(
      state.blocking_pool, [&] { return database::blocking::find_job(state.db, id); });
}

Result<model::Job> publish_job(const AppState& state, const database::JobRecord& record) {
  ORVANE_TRY(model::Job job, model::job_to_model(record));
  events::publish_job_event(state.event_bus, job);
  return job;
}

}  // namespace orvane::api::jobs
