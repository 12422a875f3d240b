// A job's state: the one door through which its status changes, with the
// history row and the "job" event hung off it, as the CUPS scheduler routes
// every job state change through one function; and the one place that
// announces a job on the event bus.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/jobs.hpp"
#include "database/records.hpp"
#include "events/event_bus.hpp"
#include "model/api_models.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

// The job's model, sent as a "job" event: a status change, a new job, a new
// name, new page counts. Every "job" event leaves through here. Gives the
// model.
Result<model::Job> publish_job(const events::EventBus& bus, const database::JobRecord& job);

// Every change of a job's status goes through here: stores it (the row and
// its history row, in one transaction: database::blocking::update_job_status)
// and publishes the job, but only while the job is in one of
// `change.expected` (which must not be empty). Gives none (writing and
// publishing nothing) when the job is gone or has moved on. Blocking (store
// work).
Result<std::optional<database::JobRecord>> set_job_status(const database::Database& db,
                                                          const events::EventBus& bus,
                                                          const Uuid& job_id,
                                                          const database::JobStatusChange& change);

// set_job_status on the context's blocking pool. `change` must outlive the
// call.
boost::asio::awaitable<Result<std::optional<database::JobRecord>>> change_job_status(
    const runtime::QueueContext& ctx, const Uuid& job_id, const database::JobStatusChange& change);

}  // namespace orvane::queue
