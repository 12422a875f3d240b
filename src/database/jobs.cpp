/*
 * Reads job records from the store, singly, by page or by a condition, and fills in page counts.
 * Queries for whole records share one column list and one row reader, so the selected order and
 * the read order must change together. The row reader mends some out-of-range numbers but fails on
 * a column that its reader refuses. The operations that are given a database take its lock
 * themselves and hold it until their rows are read.
 */
#include "database/jobs.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "database/columns.hpp"

namespace orvane::database {

namespace {

// Keeps a bad count from failing the row: 12 stays 12, while NULL, -1 and 4294967296 all become
// unset.
std::optional<std::uint32_t> page_count_rule(std::optional<std::int64_t> value) {
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

// The tail must be empty or begin with a space, as it directly follows the table name.
std::string select_jobs(std::string_view tail) {
  return fmt::format("SELECT {} FROM jobs{}", JOB_COLUMNS, tail);
}

}  // namespace

Result<std::vector<JobRecord>> blocking::read_jobs(Statement& stmt) {
  std::vector<JobRecord> jobs;
  for (;;) {
    ORVANE_TRY(bool row, stmt.step());
    if (!row) break;
    // One unreadable row fails the whole list, and the rows read before it are not returned.
    ORVANE_TRY(JobRecord job, job_from_row(stmt));
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Result<JobRecord> job_from_row(const Statement& row) {
  JobRecord job;
  ORVANE_TRY(job.id, read_uuid(row, 0));
  ORVANE_TRY(job.original_name, read_text(row, 1));
  ORVANE_TRY(std::string source, read_text(row, 2));
  job.source_path = std::move(source);
  ORVANE_TRY(auto prepared, read_optional_text(row, 3));
  if (prepared) job.prepared_path = std::filesystem::path(std::move(*prepared));
  ORVANE_TRY(job.mime_type, read_text(row, 4));
  ORVANE_TRY(std::int64_t size, read_integer(row, 5));
  // A negative size is read as 0, because the cast would turn -1 into the largest 64-bit value.
  job.size = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  ORVANE_TRY(job.printer, read_text(row, 6));
  ORVANE_TRY(job.media, read_text(row, 7));
  ORVANE_TRY(job.sides, read_text(row, 8));
  ORVANE_TRY(job.fit_to_page, read_bool(row, 9));
  ORVANE_TRY(job.color, read_bool(row, 10));
  ORVANE_TRY(std::int64_t copies, read_integer(row, 11));
  // Clamped instead of refused: 0 becomes 1 and 255 becomes 20. Clamping before the narrowing cast
  // also keeps 256 from wrapping to 0.
  job.copies = static_cast<std::uint8_t>(std::clamp<std::int64_t>(copies, 1, 20));
  ORVANE_TRY(auto page_count, read_optional_integer(row, 12));
  job.page_count = page_count_rule(page_count);
  ORVANE_TRY(auto total_pages, read_optional_integer(row, 13));
  job.total_pages = page_count_rule(total_pages);
  ORVANE_TRY(auto completed_pages, read_optional_integer(row, 14));
  job.completed_pages = page_count_rule(completed_pages);
  ORVANE_TRY(job.submitted_by_kind, read_optional_text(row, 15));
  ORVANE_TRY(job.submitted_by_id, read_optional_uuid(row, 16));
  ORVANE_TRY(auto submitter_name, read_optional_text(row, 17));
  // insert_jobs stores a NULL name for a job without a submitter kind, so such a job comes back
  // with this substitute.
  job.submitted_by_name =
      submitter_name ? std::move(*submitter_name) : std::string(UNKNOWN_SUBMITTER_NAME);
  ORVANE_TRY(job.reprint_of_job_id, read_optional_uuid(row, 18));
  ORVANE_TRY(job.status, read_job_status(row, 19));
  ORVANE_TRY(job.status_message, read_text(row, 20));
  ORVANE_TRY(job.request_id, read_optional_text(row, 21));
  ORVANE_TRY(job.created_at, read_time(row, 22));
  ORVANE_TRY(job.updated_at, read_time(row, 23));
  ORVANE_TRY(job.display_name, read_optional_text(row, 24));
  return job;
}

Result<std::optional<JobRecord>> blocking::find_job(const Database& db, const Uuid& id) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt, lock->query(select_jobs(" WHERE id = ?1"), {uuid_text(id)}));
  ORVANE_TRY(bool found, stmt.step());
  if (!found) return std::optional<JobRecord>();
  ORVANE_TRY(JobRecord job, job_from_row(stmt));
  return std::optional<JobRecord>(std::move(job));
}

Result<std::vector<JobRecord>> blocking::list_job_records(const Database& db, std::size_t limit,
                                                          const std::optional<JobCursor>& cursor,
                                                          const std::optional<JobStatus>& status) {
  const std::optional<std::string_view> status_text =
      status ? std::optional(job_status_text(*status)) : std::nullopt;
  // A limit of 50 stays 50 and 500 becomes 201. Comparing before the cast keeps a huge limit from
  // turning negative.
  const std::int64_t bound = limit <= 200 ? static_cast<std::int64_t>(limit) : 201;
  constexpr std::string_view ORDER = " ORDER BY created_at DESC, id DESC";
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // Each of the four branches below replaces this placeholder, so its text is not returned.
  Result<Statement> stmt = Error("unreachable");
  if (cursor && status) {
    const auto created = format_store_time(cursor->created_at);
    // AND binds tighter than OR, so without the inner parentheses the second arm would let in jobs
    // of other statuses. The id settles equal times: after a cursor at 10:00 with id b, a job of
    // 10:00 with id a follows, and one with id c does not.
    stmt = lock->query(select_jobs(fmt::format(" WHERE status = ?1 AND (created_at < ?2 OR "
                                               "(created_at = ?2 AND id < ?3)){} LIMIT ?4",
                                               ORDER)),
                       {*status_text, created, uuid_text(cursor->id), bound});
  } else if (cursor) {
    const auto created = format_store_time(cursor->created_at);
    stmt = lock->query(
        select_jobs(fmt::format(
            " WHERE created_at < ?1 OR (created_at = ?1 AND id < ?2){} LIMIT ?3", ORDER)),
        {created, uuid_text(cursor->id), bound});
  } else if (status) {
    stmt = lock->query(select_jobs(fmt::format(" WHERE status = ?1{} LIMIT ?2", ORDER)),
                       {*status_text, bound});
  } else {
    stmt = lock->query(select_jobs(fmt::format("{} LIMIT ?1", ORDER)), {bound});
  }
  if (!stmt) return std::move(stmt).error();
  return blocking::read_jobs(*stmt);
}

Result<std::vector<Uuid>> blocking::list_job_ids_expected_by(const Database& db,
                                                             StatusWriter writer) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // The condition carries its status texts as literals, so nothing is bound. The ids are a
  // snapshot: a job may change status once the lock is released, so a later write has to test the
  // writer's condition again.
  ORVANE_TRY(Statement stmt,
             lock->prepare(fmt::format("SELECT id FROM jobs WHERE {} ORDER BY created_at",
                                       expected_statuses_sql(writer))));
  std::vector<Uuid> ids;
  for (;;) {
    ORVANE_TRY(bool row, stmt.step());
    if (!row) break;
    ORVANE_TRY(Uuid id, read_uuid(stmt, 0));
    ids.push_back(id);
  }
  return ids;
}

Result<std::vector<JobFiles>> blocking::list_job_files(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt, lock->query("SELECT id, source_path, prepared_path FROM jobs"));
  std::vector<JobFiles> files;
  for (;;) {
    ORVANE_TRY(bool row, stmt.step());
    if (!row) break;
    // Takes the column text as it is, without the checks of job_from_row, so a row with a
    // malformed id or status still reports its files.
    JobFiles job{std::string(stmt.column_bytes(0)), std::string(stmt.column_bytes(1)),
                 std::nullopt};
    if (stmt.column_type(2) != ColumnType::null)
      job.prepared_path = std::string(stmt.column_bytes(2));
    files.push_back(std::move(job));
  }
  return files;
}

Result<std::optional<JobRecord>> blocking::store_page_count(const Database& db, const Uuid& id,
                                                            std::uint32_t pages,
                                                            std::uint32_t total) {
  {
    ORVANE_TRY(auto lock, blocking::lock_database(db));
    // The CASE sees the row as it was before the update. With pages 3 and total 6, a completed job
    // whose completed_pages is NULL gets 6, one that already has 4 keeps 4, and a queued job keeps
    // what it had.
    ORVANE_TRY(const int changed,
               lock->execute("UPDATE jobs SET page_count = ?2, total_pages = ?3, completed_pages = "
                             "CASE WHEN status = ?5 AND completed_pages IS NULL THEN ?3 "
                             "ELSE completed_pages END, updated_at = ?4 WHERE id = ?1",
                             {uuid_text(id), pages, total, format_store_time(now_utc()),
                              job_status_text(JobStatus::completed)}));
    if (changed == 0) return std::optional<JobRecord>();
  }
  // The block above has released its lock by now, because find_job takes the lock itself. A change
  // or removal in between shows in the result, which may then be none.
  return blocking::find_job(db, id);
}

Result<std::vector<JobRecord>> blocking::list_jobs_missing_page_count(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // Only NULL counts as missing, so a job with a stored count of 0 is not selected.
  ORVANE_TRY(Statement stmt,
             lock->prepare(select_jobs(" WHERE prepared_path IS NOT NULL AND page_count IS NULL "
                                       "ORDER BY created_at")));
  return blocking::read_jobs(stmt);
}

}  // namespace orvane::database
