/*
 * Adds, renames and removes rows of the jobs table. Each operation takes the database lock itself
 * and works on that one connection. Adding a job also writes its history and therefore runs in a
 * transaction, while the other two are single statements. Ids, times and paths are turned into
 * text before they are bound, and absent optional values become NULL.
 */
#include "database/job_writes.hpp"

#include "common/utf8.hpp"
#include "database/columns.hpp"
#include "database/job_events.hpp"
#include "database/jobs.hpp"

namespace orvane::database {
namespace {

// Paths are stored as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace

namespace blocking {

Status insert_jobs(const Database& db, const JobRecord& job) {
  const std::string id = uuid_text(job.id);
  // Only an absent path becomes NULL, which matters because list_jobs_missing_page_count selects
  // on prepared_path IS NOT NULL.
  const std::optional<std::string> prepared =
      job.prepared_path ? std::optional<std::string>(path_text(*job.prepared_path)) : std::nullopt;
  // Without a kind, an id or name still set on the record is dropped, so the three submitter
  // columns are NULL together. With a kind, the name is written even when it is empty, and the id
  // stays NULL if the record has none.
  const bool has_submitter = job.submitted_by_kind.has_value();
  const std::optional<std::string> submitter_id =
      has_submitter && job.submitted_by_id
          ? std::optional<std::string>(uuid_text(*job.submitted_by_id))
          : std::nullopt;
  const std::optional<std::string> submitter_name =
      has_submitter ? std::optional<std::string>(job.submitted_by_name) : std::nullopt;
  const std::optional<std::string> reprint_of =
      job.reprint_of_job_id ? std::optional<std::string>(uuid_text(*job.reprint_of_job_id))
                            : std::nullopt;
  const std::string created = format_store_time(job.created_at);
  const std::string updated = format_store_time(job.updated_at);

  ORVANE_TRY(auto lock, lock_database(db));
  // The job row and its history row belong together: the commit at the end is reached only when
  // both inserts have succeeded.
  ORVANE_TRY(auto tx, Transaction::begin(*lock));
  // Values are bound by position, so the 25 entries must keep the order of the column names.
  // Swapping two texts, such as media and sides, would put each in the other's column.
  ORVANE_TRY(int inserted,
             lock->execute("INSERT INTO jobs(id, original_name, source_path, prepared_path, "
                           "mime_type, size, printer, media, sides, fit_to_page, color, copies, "
                           "page_count, total_pages, completed_pages, submitted_by_kind, "
                           "submitted_by_id, submitted_by_name, reprint_of_job_id, status, "
                           "status_message, request_id, created_at, updated_at, display_name) "
                           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                           "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)",
                           {id,
                            job.original_name,
                            path_text(job.source_path),
                            prepared,
                            job.mime_type,
                            static_cast<std::int64_t>(job.size),
                            job.printer,
                            job.media,
                            job.sides,
                            job.fit_to_page ? 1 : 0,
                            job.color ? 1 : 0,
                            job.copies,
                            job.page_count,
                            job.total_pages,
                            job.completed_pages,
                            job.submitted_by_kind,
                            submitter_id,
                            submitter_name,
                            reprint_of,
                            std::string(job_status_text(job.status)),
                            job.status_message,
                            job.request_id,
                            created,
                            updated,
                            job.display_name}));
  (void)inserted;
  // Uses the locked connection, and so the open transaction. No comparison with an earlier row is
  // needed, since a new job has none.
  ORVANE_CHECK(insert_job_event(*lock, job.id, job.status, job.status_message, job.completed_pages,
                                job.created_at));
  return tx.commit();
}

Result<bool> set_job_display_name(const Database& db, const Uuid& id,
                                  const std::optional<std::string>& display_name, Timestamp now) {
  ORVANE_TRY(auto lock, lock_database(db));
  ORVANE_TRY(int changed,
             lock->execute("UPDATE jobs SET display_name = ?2, updated_at = ?3 WHERE id = ?1",
                           {uuid_text(id), display_name, format_store_time(now)}));
  // False means that no job has this id. An absent display_name is bound as NULL, which clears the
  // stored one.
  return changed > 0;
}

Status delete_job_row(const Database& db, const Uuid& id) {
  ORVANE_TRY(auto lock, lock_database(db));
  // An id that matches no row is a success too, so the removal can be repeated.
  ORVANE_TRY(int deleted, lock->execute("DELETE FROM jobs WHERE id = ?1", {uuid_text(id)}));
  (void)deleted;
  return {};
}

}  // namespace blocking
}  // namespace orvane::database
