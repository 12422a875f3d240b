#include "database/status_door.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "database/columns.hpp"
#include "database/job_events.hpp"
#include "database/jobs.hpp"

namespace orvane::database {
namespace {

// Paths are stored as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return utf8_lossy(path->native());
}

// The store's commits wait for the disk (synchronous FULL). One that need
// not is made without, and the connection waits again afterwards, however
// the transaction ended (the level cannot change inside one).
class DiskWait {
 public:
  static Result<DiskWait> skip_unless(Connection& connection, bool durable) {
    if (durable) return DiskWait(nullptr);
    ORVANE_CHECK(connection.exec_batch("PRAGMA synchronous = NORMAL"));
    return DiskWait(&connection);
  }
  DiskWait(DiskWait&& other) noexcept : relaxed_(std::exchange(other.relaxed_, nullptr)) {}
  DiskWait& operator=(DiskWait&&) = delete;
  DiskWait(const DiskWait&) = delete;
  DiskWait& operator=(const DiskWait&) = delete;
  ~DiskWait() {
    if (relaxed_ == nullptr) return;
    // Rare (the store failing as such), but every later change would then
    // stop waiting for the disk unnoticed.
    if (auto back = relaxed_->exec_batch(std::string(FULL_DISK_WAIT)); !back) {
      log::error(log::DATABASE, "无法恢复数据库的同步写入", {{"error", back.error().message()}});
    }
  }

 private:
  explicit DiskWait(Connection* relaxed) : relaxed_(relaxed) {}
  Connection* relaxed_;
};

}  // namespace

Result<std::optional<JobRecord>> blocking::status_door::write_job_status(
    const Database& db, StatusWriter writer, const Uuid& id, const JobStatusChange& change) {
  const Timestamp at = change.at.value_or(now_utc());
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(const DiskWait disk_wait, DiskWait::skip_unless(*lock, change.durable));
  ORVANE_TRY(auto tx, Transaction::begin(*lock));
  ORVANE_TRY(const int rows,
             lock->execute(
                 fmt::format("UPDATE jobs SET status = ?2, status_message = ?3, "
                             "request_id = CASE WHEN ?8 THEN NULL WHEN ?4 IS NULL THEN "
                             "request_id ELSE ?4 END, prepared_path = CASE WHEN ?5 IS NULL "
                             "THEN prepared_path ELSE ?5 END, completed_pages = CASE WHEN ?8 "
                             "THEN NULL WHEN ?6 IS NULL THEN completed_pages WHEN "
                             "completed_pages IS NULL THEN ?6 ELSE MAX(completed_pages, ?6) "
                             "END, page_count = CASE WHEN ?9 IS NULL THEN page_count ELSE ?9 "
                             "END, total_pages = CASE WHEN ?10 IS NULL THEN total_pages ELSE "
                             "?10 END, updated_at = ?7 WHERE id = ?1 AND {}",
                             expected_statuses_sql(writer)),
                 {uuid_text(id), job_status_text(change.status), change.message, change.request_id,
                  path_text(change.prepared_path), change.completed_pages, format_store_time(at),
                  change.restart ? 1 : 0, change.page_count, change.total_pages}));
  if (rows == 0) return std::optional<JobRecord>();  // rolled back: nothing was written
  const std::optional<std::uint32_t> pages = change.restart ? std::nullopt : change.completed_pages;
  ORVANE_CHECK(blocking::record_job_event(*lock, id, change.status, change.message, pages, at));
  // Read inside the transaction: a job given back is the one this change
  // stored, and a failure here leaves nothing written.
  ORVANE_TRY(
      Statement stmt,
      lock->query(fmt::format("SELECT {} FROM jobs WHERE id = ?1", JOB_COLUMNS), {uuid_text(id)}));
  ORVANE_TRY(const bool found, stmt.step());
  if (!found) return Error("job row vanished inside its transaction");
  ORVANE_TRY(JobRecord job, job_from_row(stmt));
  stmt = Statement();
  ORVANE_CHECK(tx.commit());
  return std::optional<JobRecord>(std::move(job));
}

}  // namespace orvane::database
