// Queries on `jobs`: reading rows, finding, listing a page, status changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/job_status.hpp"
#include "database/records.hpp"

namespace orvane::database {

// Status message of jobs that a stop caught before they reached CUPS.
inline constexpr std::string_view INTERRUPTED_JOB_MESSAGE =
    "服务处理任务时中断；请确认打印机状态后重试";

// A row selected with JOB_COLUMNS; the first column that breaks its read rule
// fails the whole row.
Result<JobRecord> job_from_row(const Statement& row);

// One change of a job's status, written by update_job_status: the status and
// its message, with what the step that changes it has learned.
struct JobStatusChange {
  JobStatus status = JobStatus::failed;
  std::string_view message{};
  // Only while the job still has one of these statuses: the worker and the
  // tracker change a job only in the states they expect. Empty: whatever
  // status it has.
  std::vector<JobStatus> expected{};
  // Only while the job has no request id either: CUPS has not been handed it.
  bool expected_without_request_id = false;
  // Stored when given; the stored value stays otherwise.
  std::optional<std::string> request_id{};
  std::optional<std::filesystem::path> prepared_path{};
  // Raises completed_pages to this count (never lowers it) when given.
  std::optional<std::uint32_t> completed_pages{};
  // When the change happened; now when not given.
  std::optional<Timestamp> at{};
  // Clears the request id and the completed pages instead (a job that goes
  // back into the queue starts over).
  bool restart = false;
};

// Keyset position: the created_at and id of the last job of the previous page.
struct JobCursor {
  Timestamp created_at;
  Uuid id;
};

// The files every job refers to: its id as stored, its source and its
// prepared file.
struct JobFiles {
  std::string id;
  std::filesystem::path source_path;
  std::optional<std::filesystem::path> prepared_path;
};

namespace blocking {

// Every remaining row of a statement that selects JOB_COLUMNS, read with
// job_from_row.
Result<std::vector<JobRecord>> read_jobs(Statement& stmt);

// The job with this id, or none.
Result<std::optional<JobRecord>> find_job(const Database& db, const Uuid& id);

// Jobs newest first (created_at, then id, descending), strictly after the
// cursor, optionally of one status; at most min(limit, 201) rows.
Result<std::vector<JobRecord>> list_job_records(const Database& db, std::size_t limit,
                                                const std::optional<JobCursor>& cursor,
                                                const std::optional<JobStatus>& status);

// The store's half of a job's status change (queue::set_job_status is the
// whole of it, with the "job" event): sets status and message (and
// what else the change gives) and adds the history row (left out when the
// job's last row has the same status and message), in one transaction. Gives
// the job as stored afterwards; none when no job has this id or its status is
// not one of `change.expected` (then nothing is written).
Result<std::optional<JobRecord>> update_job_status(const Database& db, const Uuid& id,
                                                   const JobStatusChange& change);

// Start-up recovery: jobs in "converting", or "printing" without a request id,
// become "failed" with INTERRUPTED_JOB_MESSAGE at `now`, each with a history
// row, in one transaction. Gives the number of jobs changed.
Result<std::size_t> fail_interrupted_jobs(const Database& db, Timestamp now);

// Ids of the jobs in "queued", oldest first.
Result<std::vector<Uuid>> list_queued_job_ids(const Database& db);

Result<std::vector<JobFiles>> list_job_files(const Database& db);

// Stores a job's page counts: page_count, total_pages and, for a completed
// job without completed pages, the total as its completed pages. Gives the
// job as stored afterwards, or none when it is gone.
Result<std::optional<JobRecord>> store_page_count(const Database& db, const Uuid& id,
                                                  std::uint32_t pages, std::uint32_t total);

// Jobs that have a final PDF but no page count, oldest first.
Result<std::vector<JobRecord>> list_jobs_missing_page_count(const Database& db);

}  // namespace blocking

}  // namespace orvane::database
