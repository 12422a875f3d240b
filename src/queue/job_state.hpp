// A job's state: the one door through which its status changes, with the
// history row and the "job" event hung off it, as the CUPS scheduler routes
// every job state change through one function; and the one place that
// announces a job on the event bus.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/job_status.hpp"
#include "database/records.hpp"
#include "database/status_door.hpp"
#include "events/event_bus.hpp"
#include "model/api_models.hpp"
#include "queue/store_retry.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

// The job's model, sent as a "job" event: a status change, a new job, a new
// name, new page counts. Every "job" event leaves through here. Gives the
// model.
Result<model::Job> publish_job(const events::EventBus& bus, const database::JobRecord& job);

// Every change of a job's status goes through here. `writer` says who changes
// it: the change is stored (the row and its history row, in one transaction)
// only while the job is in a status that writer expects
// (database::expected_statuses), then the job is published. Gives the job as
// stored; none (nothing written or published) when it is gone or has moved
// on. A store error is the error, with nothing written; a model error comes
// after the change was stored.
//
// With `retry` (the worker, the tracking, the start-up): a change that the
// store refuses is not lost but tried again, as store_retry.hpp says, until
// the store takes it or the job has moved on; an error is then only the
// model's. Without (NO_STORE_RETRY: the HTTP operations, whose caller may try
// again) the store's error is the answer. `change` must outlive the call.
inline const std::optional<StoreRetry> NO_STORE_RETRY{};

boost::asio::awaitable<Result<std::optional<database::JobRecord>>> set_job_status(
    const runtime::QueueContext& ctx, database::StatusWriter writer, const Uuid& job_id,
    const database::JobStatusChange& change, const std::optional<StoreRetry>& retry);

}  // namespace orvane::queue
