/*
 * Writes and reads the history rows that show how a job moved from status to status. The two
 * writers work on a connection passed in, so a history row can share the caller's lock and
 * transaction, while the listing takes the database lock itself. Status and time are stored as
 * text and come back through the checked column readers. The highest row id marks the latest
 * event.
 */
#include "database/job_events.hpp"

#include <fmt/format.h>

#include "database/columns.hpp"

namespace orvane::database {

Status blocking::insert_job_event(Connection& conn, const Uuid& job_id, JobStatus status,
                                  std::string_view message,
                                  std::optional<std::uint32_t> completed_pages, Timestamp at) {
  ORVANE_TRY(int changed, conn.execute("INSERT INTO job_events(job_id, status, message, "
                                       "completed_pages, occurred_at) VALUES(?1, ?2, ?3, ?4, ?5)",
                                       {uuid_text(job_id), job_status_text(status), message,
                                        completed_pages, format_store_time(at)}));
  (void)changed;
  return {};
}

Status blocking::record_job_event(Connection& conn, const Uuid& job_id, JobStatus status,
                                  std::string_view message,
                                  std::optional<std::uint32_t> completed_pages, Timestamp at) {
  {
    // The newest row is found by id, not by time, so two events with one timestamp still have a
    // definite last one. The inner scope ends this read statement before the insert starts.
    ORVANE_TRY(Statement last, conn.query("SELECT status, message FROM job_events WHERE job_id = "
                                          "?1 ORDER BY id DESC LIMIT 1",
                                          {uuid_text(job_id)}));
    ORVANE_TRY(bool found, last.step());
    if (found) {
      ORVANE_TRY(std::string last_status, read_text(last, 0));
      ORVANE_TRY(std::string last_message, read_text(last, 1));
      // Only a repeat of the directly preceding row is dropped: A, A, B, A is stored as A, B, A. A
      // new page count alone adds no row, because it is not compared.
      if (last_status == job_status_text(status) && last_message == message) return {};
    }
  }
  return blocking::insert_job_event(conn, job_id, status, message, completed_pages, at);
}

Result<JobEventRecord> job_event_from_row(const Statement& row) {
  JobEventRecord event;
  ORVANE_TRY(event.id, read_integer(row, 0));
  ORVANE_TRY(event.job_id, read_uuid(row, 1));
  ORVANE_TRY(event.status, read_job_status(row, 2));
  ORVANE_TRY(event.message, read_text(row, 3));
  ORVANE_TRY(auto pages, read_optional_integer(row, 4));
  // A count outside 0 to 4294967295 is left unset instead of failing the row. The cast alone would
  // wrap it, turning 4294967296 into 0.
  if (pages && *pages >= 0 && *pages <= 0xffffffffLL) {
    event.completed_pages = static_cast<std::uint32_t>(*pages);
  }
  ORVANE_TRY(event.occurred_at, read_time(row, 5));
  return event;
}

Result<std::vector<JobEventRecord>> blocking::list_job_events(const Database& db,
                                                              const Uuid& job_id) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement stmt,
             lock->query(fmt::format("SELECT {} FROM job_events WHERE job_id = ?1 ORDER BY id",
                                     JOB_EVENT_COLUMNS),
                         {uuid_text(job_id)}));
  std::vector<JobEventRecord> events;
  for (;;) {
    ORVANE_TRY(bool row, stmt.step());
    if (!row) break;
    ORVANE_TRY(JobEventRecord event, job_event_from_row(stmt));
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace orvane::database
