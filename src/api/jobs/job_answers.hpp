// The answers the job operations share: a job as {"job": …}, and the store
// and model steps every operation repeats.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/app_state.hpp"
#include "common/error.hpp"
#include "database/records.hpp"
#include "model/api_models.hpp"
#include "vivo/response.hpp"

namespace orvane::api::jobs {

// {"job": …} without events.
vivo::ApiResponse job_answer(unsigned status, model::Job job);

// The job with this id, or none (store work on the blocking pool).
boost::asio::awaitable<Result<std::optional<database::JobRecord>>> find_job(const AppState& state,
                                                                            const Uuid& id);

// The job's model, published as a "job" event.
Result<model::Job> publish_job(const AppState& state, const database::JobRecord& record);

}  // namespace orvane::api::jobs
