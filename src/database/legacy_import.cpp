#include "database/legacy_import.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "database/columns.hpp"
#include "database/fs_util.hpp"
#include "database/job_events.hpp"
#include "database/job_status.hpp"
#include "database/legacy_files.hpp"
#include "database/settings.hpp"
#include "database/tokens.hpp"

namespace orvane::database {

namespace {

using detail::NodeJob;

Status import_settings(Connection& conn, const std::filesystem::path& data_dir) {
  {
    ORVANE_TRY(Statement stmt, conn.prepare("SELECT 1 FROM settings WHERE singleton = 1"));
    ORVANE_TRY(bool exists, stmt.step());
    if (exists) return {};
  }
  const auto path = data_dir / "config.json";
  Settings settings;
  if (!blocking::path_exists(path)) {
    settings = default_settings();
  } else {
    auto text = blocking::read_text_file(path);
    if (!text) {
      return Error(fmt::format("无法读取 {}", path.string())).caused_by(text.error().message());
    }
    auto parsed = detail::parse_legacy_settings(*text);
    if (!parsed) {
      Error error(fmt::format("无法解析 {}", path.string()));
      for (const auto& message : parsed.error().chain())
        error = std::move(error).caused_by(message);
      return error;
    }
    settings = std::move(*parsed);
  }
  ORVANE_CHECK(validate_settings(settings));
  return blocking::save_settings(conn, settings);
}

// ---- pairing-token ----

Status import_device(Connection& conn, const std::filesystem::path& data_dir) {
  const auto path = data_dir / "pairing-token";
  if (!blocking::path_exists(path)) return {};
  ORVANE_TRY(std::string text, blocking::read_text_file(path));
  const auto token = trim_unicode_whitespace(text);
  if (token.empty()) return {};
  ORVANE_TRY(int changed,
             conn.execute("INSERT OR IGNORE INTO devices (id, name, token_hash, token_hint, "
                          "enabled, imported, created_at) VALUES (?1, ?2, ?3, ?4, 1, 1, ?5)",
                          {uuid_text(new_uuid_v4()), "已迁移设备", hash_token(token),
                           make_token_hint(token), format_store_time(now_utc())}));
  (void)changed;
  return {};
}

// ---- jobs.json ----

Status import_jobs(Connection& conn, const std::filesystem::path& data_dir) {
  const auto path = data_dir / "jobs.json";
  if (!blocking::path_exists(path)) return {};
  ORVANE_TRY(std::string text, blocking::read_text_file(path));
  auto parsed = detail::parse_node_jobs(text);
  if (!parsed) {
    Error error("无法解析现有 jobs.json");
    for (const auto& message : parsed.error().chain()) error = std::move(error).caused_by(message);
    return error;
  }
  for (NodeJob& job : *parsed) {
    detail::apply_import_rules(job);
    // SQLite integers are signed: a size beyond their range is kept as the largest.
    const auto size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(job.size, std::numeric_limits<std::int64_t>::max()));
    ORVANE_TRY(
        int added,
        conn.execute("INSERT OR IGNORE INTO jobs (id, original_name, source_path, prepared_path, "
                     "mime_type, size, printer, media, sides, fit_to_page, color, copies, "
                     "page_count, total_pages, completed_pages, submitted_by_kind, "
                     "submitted_by_name, status, status_message, request_id, created_at, "
                     "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                     "?14, ?15, 'unknown', '来源未知', ?16, ?17, ?18, ?19, ?20)",
                     {uuid_text(job.id),
                      job.original_name,
                      job.source_path,
                      job.prepared_path,
                      job.mime_type,
                      size,
                      job.printer,
                      job.media,
                      job.sides,
                      job.fit_to_page,
                      job.color,
                      job.copies,
                      job.page_count,
                      job.total_pages,
                      job.completed_pages,
                      job.status,
                      job.status_message,
                      job.request_id,
                      format_store_time(job.created_at),
                      format_store_time(job.updated_at)}));
    if (added > 0) {
      // The import rules leave only known statuses.
      const JobStatus status = parse_job_status(job.status).value_or(JobStatus::failed);
      ORVANE_CHECK(blocking::insert_job_event(conn, job.id, status, job.status_message,
                                              job.completed_pages, job.updated_at));
    }
  }
  return {};
}

Result<bool> import_recorded(Connection& conn) {
  ORVANE_TRY(Statement stmt,
             conn.query("SELECT value FROM meta WHERE key = ?1", {LEGACY_IMPORT_KEY}));
  return stmt.step();
}

}  // namespace

Status blocking::import_legacy_data(const Database& db, const std::filesystem::path& data_dir) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(bool done, import_recorded(*lock));
  if (done) return {};
  ORVANE_TRY(auto tx, Transaction::begin(*lock));
  ORVANE_CHECK(import_settings(*lock, data_dir));
  ORVANE_CHECK(import_device(*lock, data_dir));
  ORVANE_CHECK(import_jobs(*lock, data_dir));
  ORVANE_TRY(int changed, lock->execute("INSERT INTO meta(key, value) VALUES(?1, ?2)",
                                        {LEGACY_IMPORT_KEY, format_store_time(now_utc())}));
  (void)changed;
  return tx.commit();
}

Result<bool> blocking::legacy_import_done(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  return import_recorded(*lock);
}

}  // namespace orvane::database
