// Queries on `jobs`: reading rows, finding, listing a page, page counts.
// Status changes are written by the status door (status_door.hpp).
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

// A row selected with JOB_COLUMNS; the first column that breaks its read rule
// fails the whole row.
Result<JobRecord> job_from_row(const Statement& row);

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

// Ids of the jobs that `writer` may change, oldest first: the waiting jobs
// of the worker, the jobs a stop interrupted, ...
Result<std::vector<Uuid>> list_job_ids_expected_by(const Database& db, StatusWriter writer);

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
