// The upload core shared by the plain upload, the prepared upload and the
// share target: reads the form, stores its files and admits one job per
// document (admit_job.hpp), "queued" with automatic printing, else "ready".
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/app_state.hpp"
#include "api/jobs/submitter.hpp"
#include "common/failure.hpp"
#include "model/api_models.hpp"
#include "uploads/upload_storage.hpp"
#include "vivo/descriptor_room.hpp"
#include "vivo/multipart.hpp"

namespace orvane::api::jobs {

// `prepared`: the form must carry at least one preview PDF.
enum class UploadMode { direct, prepared };

// The new jobs in the order of their documents, or why the upload failed:
// a refusal (400, 413 for a file over the limit, 507 when the disk has no
// room for a file or its job, or 503 when `room` has no room for what it
// opens) or an error. Files of a refused upload are
// deleted; jobs inserted before an unexpected failure stay with their files.
boost::asio::awaitable<Result<std::vector<model::Job>, Failure>> receive_upload(
    const AppState& state, const Submitter& submitter, vivo::MultipartReader& body,
    vivo::DescriptorRoom* room, UploadMode mode);

}  // namespace orvane::api::jobs
