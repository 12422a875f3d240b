/*
 * Stores a status change through the status door on the blocking pool and then publishes the
 * stored job. The event is built from the record that the write gave back, so listeners see what
 * the store holds.
 */
#include "queue/job_state.hpp"

#include <functional>
#include <string>

#include "events/job_event.hpp"
#include "model/model_conversions.hpp"
#include "runtime/blocking_pool.hpp"

namespace orvane::queue {

Result<model::Job> publish_job(const events::EventBus& bus, const database::JobRecord& job) {
  // The model is built first, so a job that cannot be converted sends no event.
  ORVANE_TRY(model::Job model, model::job_to_model(job));
  events::publish_job_event(bus, model);
  return model;
}

boost::asio::awaitable<Result<std::optional<database::JobRecord>>> set_job_status(
    const runtime::QueueContext& ctx, database::StatusWriter writer, const Uuid& job_id,
    const database::JobStatusChange& change, const std::optional<StoreRetry>& retry) {
  using Stored = std::optional<database::JobRecord>;
  // This closure may run several times under retry and holds references only, so what it refers to
  // must last until the await ends.
  const std::function<Result<Stored>()> write = [&] {
    return database::blocking::status_door::write_job_status(ctx.db, writer, job_id, change);
  };
  Stored stored;
  if (retry) {
    const std::string job = job_id.to_string();
    stored = co_await until_store_answers(ctx, *retry, STATUS_WRITE, job, write);
  } else {
    ORVANE_CO_TRY(stored, co_await runtime::run_blocking(ctx.blocking_pool, write));
  }
  if (!stored) co_return stored;
  ORVANE_CO_CHECK(publish_job(ctx.event_bus, *stored));
  co_return stored;
}

}  // namespace orvane::queue
