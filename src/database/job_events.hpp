// The history of a job in `job_events`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/job_status.hpp"
#include "database/records.hpp"

namespace orvane::database {

// A row selected with JOB_EVENT_COLUMNS.
Result<JobEventRecord> job_event_from_row(const Statement& row);

namespace blocking {

// Appends a history row unless the job's last row has the same status and
// message. Runs on a connection the caller holds locked.
Status record_job_event(Connection& conn, const Uuid& job_id, JobStatus status,
                        std::string_view message, std::optional<std::uint32_t> completed_pages,
                        Timestamp at);

// Appends a history row without comparing.
Status insert_job_event(Connection& conn, const Uuid& job_id, JobStatus status,
                        std::string_view message, std::optional<std::uint32_t> completed_pages,
                        Timestamp at);

// A job's history in the order it was written.
Result<std::vector<JobEventRecord>> list_job_events(const Database& db, const Uuid& job_id);

}  // namespace blocking

}  // namespace orvane::database
