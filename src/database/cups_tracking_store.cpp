#include "database/cups_tracking_store.hpp"

#include <fmt/format.h>

#include "database/columns.hpp"
#include "database/jobs.hpp"

namespace orvane::database {

Result<std::vector<JobRecord>> blocking::list_jobs_held_by_cups(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt,
             lock->prepare(fmt::format("SELECT {} FROM jobs WHERE status IN ({}) AND request_id "
                                       "IS NOT NULL ORDER BY created_at",
                                       JOB_COLUMNS, job_status_sql_list(CUPS_HELD_JOB_STATUSES))));
  return blocking::read_jobs(stmt);
}

}  // namespace orvane::database
