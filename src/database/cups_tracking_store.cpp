#include "database/cups_tracking_store.hpp"

#include <fmt/format.h>

#include "database/columns.hpp"
#include "database/job_events.hpp"
#include "database/jobs.hpp"

namespace orvane::database {

Result<bool> blocking::record_cups_job_state(const Database& db, const Uuid& id, JobStatus status,
                                             std::string_view message,
                                             std::optional<std::uint32_t> pages, Timestamp at) {
  const std::string status_text(job_status_text(status));
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(auto tx, Transaction::begin(*lock));
  ORVANE_TRY(int rows,
             lock->execute("UPDATE jobs SET status = ?2, status_message = ?3, completed_pages = "
                           "CASE WHEN ?4 IS NULL THEN completed_pages WHEN completed_pages IS "
                           "NULL THEN ?4 ELSE MAX(completed_pages, ?4) END, updated_at = ?5 "
                           "WHERE id = ?1 AND status IN ('submitted', 'printing')",
                           {uuid_text(id), status_text, message, pages, format_store_time(at)}));
  if (rows == 0) return false;  // the transaction rolls back: nothing was written
  ORVANE_CHECK(blocking::record_job_event(*lock, id, status_text, message, pages, at));
  ORVANE_CHECK(tx.commit());
  return true;
}

Result<std::vector<JobRecord>> blocking::list_jobs_held_by_cups(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt,
             lock->prepare(fmt::format("SELECT {} FROM jobs WHERE status IN ('submitted', "
                                       "'printing') AND request_id IS NOT NULL ORDER BY "
                                       "created_at",
                                       JOB_COLUMNS)));
  return blocking::read_jobs(stmt);
}

}  // namespace orvane::database
