/*
 * Lists the stored jobs that CUPS tracking has to pick up again, reading them all under one hold
 * of the store lock.
 */
#include "database/cups_tracking_store.hpp"

#include <fmt/format.h>

#include "database/columns.hpp"
#include "database/jobs.hpp"

namespace orvane::database {

Result<std::vector<JobRecord>> blocking::list_jobs_held_by_cups(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  // The status condition comes from expected_statuses_sql, so this query follows the tracking
  // writer's rule without repeating the statuses.
  ORVANE_TRY(Statement stmt, lock->prepare(fmt::format(
                                 "SELECT {} FROM jobs WHERE {} AND request_id IS NOT NULL "
                                 "ORDER BY created_at",
                                 JOB_COLUMNS, expected_statuses_sql(StatusWriter::cups_tracking))));
  return blocking::read_jobs(stmt);
}

}  // namespace orvane::database
