// A new job's way in, for the upload and the reprint alike: stored, then
// announced, then, when it is "queued", sent to the worker, in that order, so
// that no page and no worker meets a job that the store does not hold.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "api/app_state.hpp"
#include "common/error.hpp"
#include "database/records.hpp"
#include "model/api_models.hpp"
#include "uploads/upload_storage.hpp"

namespace orvane::api::jobs {

// Inserts `job` with its first history row, publishes its "job" event and,
// when its status is "queued", puts it into the print queue. Once the row is
// stored its files (source and prepared) leave `files`, whatever follows; an
// error of the insert stores nothing and leaves them there. Gives the job's
// model.
boost::asio::awaitable<Result<model::Job>> admit_job(const AppState& state,
                                                     const database::JobRecord& job,
                                                     uploads::UploadCleanup& files);

}  // namespace orvane::api::jobs
