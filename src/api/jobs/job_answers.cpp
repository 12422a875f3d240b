/*
 * Small adapters that let the job operations share one answer shape and one way into the store and
 * the event bus.
 */
#include "api/jobs/job_answers.hpp"

#include "database/jobs.hpp"
#include "model/model_conversions.hpp"
#include "queue/job_state.hpp"

namespace orvane::api::jobs {

vivo::ApiResponse job_answer(unsigned status, model::Job job) {
  return vivo::ApiResponse::json(status, model::JobDetail{std::move(job), std::nullopt},
                                 model::serialize_job_detail);
}

boost::asio::awaitable<Result<std::optional<database::JobRecord>>> find_job(const AppState& state,
                                                                            const Uuid& id) {
  // `state` and `id` are references used across the suspension, so both must stay alive until the
  // result arrives; callers await the call directly.
  co_return co_await runtime::run_blocking(
      state.blocking_pool, [&] { return database::blocking::find_job(state.db, id); });
}

Result<model::Job> publish_job(const AppState& state, const database::JobRecord& record) {
  return queue::publish_job(state.event_bus, record);
}

}  // namespace orvane::api::jobs
