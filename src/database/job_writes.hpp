// The writes of the job operations: a new job with its first history row, a
// display name and the removal of a job row. Status changes go through the
// status door (status_door.hpp).
#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace orvane::database {

// Status message of a waiting job put into the queue by the retry operation.
inline constexpr std::string_view REQUEUED_MESSAGE = "等待处理";

namespace blocking {

// Inserts the job (all 25 columns; the submitter columns NULL when it has no
// submitter kind) and its first history row (its status, message, completed
// pages, at its creation time) in one transaction.
Status insert_jobs(const Database& db, const JobRecord& job);

// Sets or clears the display name and sets updated_at. Gives whether a row
// changed.
Result<bool> set_job_display_name(const Database& db, const Uuid& id,
                                  const std::optional<std::string>& display_name, Timestamp now);

// Deletes the job's row (its history goes with it).
Status delete_job_row(const Database& db, const Uuid& id);

}  // namespace blocking

}  // namespace orvane::database
