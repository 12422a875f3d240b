#include "queue/job_state.hpp"

#include "events/job_event.hpp"
#include "model/model_conversions.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::queue {

Result<model::Job> publish_job(const events::EventBus& bus, const database::JobRecord& job) {
  ORVANE_TRY(model::Job model, model::job_to_model(job));
  events::publish_job_event(bus, model);
  return model;
}

Result<std::optional<database::JobRecord>> set_job_status(const database::Database& db,
                                                          const events::EventBus& bus,
                                                          const Uuid& job_id,
                                                          const database::JobStatusChange& change) {
  if (change.expected.empty()) return Error("unexpected status list");
  ORVANE_TRY(auto updated, database::blocking::update_job_status(db, job_id, change));
  if (!updated) return updated;
  ORVANE_CHECK(publish_job(bus, *updated));
  return updated;
}

boost::asio::awaitable<Result<std::optional<database::JobRecord>>> change_job_status(
    const runtime::QueueContext& ctx, const Uuid& job_id, const database::JobStatusChange& change) {
  co_return co_await runtime::run_blocking(
      ctx.blocking_pool, [&] { return set_job_status(ctx.db, ctx.event_bus, job_id, change); });
}

}  // namespace orvane::queue
