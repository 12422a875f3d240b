/*
 * Brings the settings, the paired device and the jobs of a file-based data folder into the SQLite
 * database. Small JSON helpers check the type and range of each value they read and return an
 * Error naming the member, so parsing stops at the first bad value. The text of a JSON file is
 * fully parsed before rows from it are written. The settings, device and job steps run in that
 * order under one database lock and one transaction. The meta record that makes later calls return
 * at once is written last and commits together with the rows, so a step that fails leaves the
 * import unrecorded.
 */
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
#include "database/settings.hpp"
#include "database/tokens.hpp"

namespace orvane::database {

namespace {

// ---- typed reading of JSON members ----

std::string describe(const Json& value) {
  // Scalars are shown with their value, while arrays and objects are named by kind alone, which
  // keeps error messages short. dump() leaves the quotes and escapes of a string in place, so an
  // empty or blank string is still visible in the message.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array:
      return "sequence";
    // JSON objects end up here.
    default:
      return "map";
  }
}

// Builds the message for a value of the wrong JSON type. For "copies": "2" it reads: invalid type:
// string "2", expected u8 for member `copies`.
Error invalid_type(const Json& value, std::string_view expected, std::string_view member) {
  return Error(fmt::format("invalid type: {}, expected {} for member `{}`", describe(value),
                           expected, member));
}

// The type is tested before get, because get throws on a mismatch while these helpers report
// failure through Result.
Result<std::string> get_string(const Json& v, std::string_view member) {
  if (!v.is_string()) return invalid_type(v, "a string", member);
  return v.get<std::string>();
}

// Accepts true and false alone: the numbers 0 and 1 and the string "true" are refused.
Result<bool> get_bool(const Json& v, std::string_view member) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean", member);
  return v.get<bool>();
}

// A JSON integer in 0..max.
Result<std::uint64_t> get_unsigned(const Json& v, std::uint64_t max, std::string_view expected,
                                   std::string_view member) {
  // is_number_integer holds for signed and unsigned integers alike, but not for floating point, so
  // 2.0 is refused as a wrong type even though it is whole.
  if (!v.is_number_integer()) return invalid_type(v, expected, member);
  // The two storage forms are read apart so that the sign is tested before the cast. Cast first,
  // -1 would become 18446744073709551615 and pass when max is the full 64-bit range, as it is for
  // the job size.
  if (v.is_number_unsigned()) {
    const auto value = v.get<std::uint64_t>();
    if (value <= max) return value;
  } else if (const auto value = v.get<std::int64_t>();
             value >= 0 && static_cast<std::uint64_t>(value) <= max) {
    return static_cast<std::uint64_t>(value);
  }
  // Reached by integers outside the range: 256 with max 255 gives an invalid value error, not an
  // invalid type one.
  return Error(fmt::format("invalid value: integer `{}`, expected {} for member `{}`", v.dump(),
                           expected, member));
}

// An absent member and an explicit null both give an empty optional; a value of another type or
// above 4294967295 is still an error.
Result<std::optional<std::uint32_t>> get_optional_u32(const Json& object, std::string_view member) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::optional<std::uint32_t>();
  ORVANE_TRY(auto value,
             get_unsigned(*it, std::numeric_limits<std::uint32_t>::max(), "u32", member));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

// Treats absent and null alike, as get_optional_u32 does. An empty string is kept as a present
// value.
Result<std::optional<std::string>> get_optional_string(const Json& object,
                                                       std::string_view member) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  ORVANE_TRY(auto text, get_string(*it, member));
  return std::optional<std::string>(std::move(text));
}

// Returns nullptr for an absent member. A member set to null gives a pointer to that null value,
// so the typed getter that follows refuses it. The pointer refers into the object and is valid
// only while the object lives unchanged.
const Json* find_member(const Json& object, std::string_view member) {
  const auto it = object.find(member);
  return it == object.end() ? nullptr : &*it;
}

// Checks presence and nothing more; the caller passes the result to a typed getter. The pointer in
// a successful result is not null, so callers dereference it without a test.
Result<const Json*> require_member(const Json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) return Error(fmt::format("missing field `{}`", member));
  return value;
}

// Reads the string first, so a number is reported as a wrong type and an unparsable text as an
// invalid value, with the parser's own message attached as the cause.
Result<Timestamp> get_time(const Json& v, std::string_view member) {
  ORVANE_TRY(auto text, get_string(v, member));
  auto time = parse_rfc3339(text);
  if (!time) {
    return Error(fmt::format("invalid value: string {}, expected an RFC 3339 date-time for "
                             "member `{}`",
                             v.dump(), member))
        .caused_by(time.error().message());
  }
  return *time;
}

// ---- config.json ----

Result<Settings> parse_legacy_settings(std::string_view text) {
  // Starts from the defaults and overwrites them member by member, so an empty object gives
  // exactly the defaults. Members with other names are passed over without an error. Ranges are
  // checked here only as far as the integer types need; import_settings runs validate_settings on
  // the result.
  ORVANE_TRY(Json json, parse_json_strict(text));
  if (!json.is_object())
    return Error(fmt::format("invalid type: {}, expected struct Settings", describe(json)));
  Settings s = default_settings();
  for (const auto& [key, value] : json.items()) {
    if (key == "serverName") {
      ORVANE_TRY(s.server_name, get_string(value, key));
    } else if (key == "serverDisplayName") {
      ORVANE_TRY(s.server_display_name, get_string(value, key));
    } else if (key == "printerDisplayNames") {
      if (!value.is_object()) return invalid_type(value, "a map", key);
      // A given map replaces the default names as a whole instead of being merged into them.
      s.printer_display_names.clear();
      for (const auto& [printer, name] : value.items()) {
        // The key passed on is the outer member, so an error for a bad display name mentions
        // printerDisplayNames and not the printer.
        ORVANE_TRY(auto display, get_string(name, key));
        s.printer_display_names[printer] = std::move(display);
      }
    } else if (key == "printer") {
      ORVANE_TRY(s.printer, get_string(value, key));
    } else if (key == "media") {
      ORVANE_TRY(s.media, get_string(value, key));
    } else if (key == "sides") {
      ORVANE_TRY(s.sides, get_string(value, key));
    } else if (key == "fitToPage") {
      ORVANE_TRY(s.fit_to_page, get_bool(value, key));
    } else if (key == "color") {
      ORVANE_TRY(s.color, get_bool(value, key));
    } else if (key == "copies") {
      // The bound of 255 makes the narrowing cast below lossless. The same pairing is used for
      // maxUploadMb with 65535.
      ORVANE_TRY(auto copies, get_unsigned(value, 255, "u8", key));
      s.copies = static_cast<std::uint8_t>(copies);
    } else if (key == "autoPrint") {
      ORVANE_TRY(s.auto_print, get_bool(value, key));
    } else if (key == "maxUploadMb") {
      ORVANE_TRY(auto mb, get_unsigned(value, 65535, "u16", key));
      s.max_upload_mb = static_cast<std::uint16_t>(mb);
    } else if (key == "publicUrl") {
      ORVANE_TRY(s.public_url, get_string(value, key));
    } else if (key == "wpsCliPath") {
      ORVANE_TRY(s.wps_cli_path, get_string(value, key));
    }
  }
  return s;
}

Status import_settings(Connection& conn, const std::filesystem::path& data_dir) {
  {
    // An existing settings row wins: config.json is then not even opened, so a broken file does
    // not stop the import. The inner block ends the statement before the row is written further
    // down.
    ORVANE_TRY(Statement stmt, conn.prepare("SELECT 1 FROM settings WHERE singleton = 1"));
    ORVANE_TRY(bool exists, stmt.step());
    if (exists) return {};
  }
  const auto path = data_dir / "config.json";
  Settings settings;
  // Without the file the defaults are still saved, so the settings row exists after a successful
  // import either way.
  if (!blocking::path_exists(path)) {
    settings = default_settings();
  } else {
    auto text = blocking::read_text_file(path);
    if (!text) {
      return Error(fmt::format("无法读取 {}", path.string())).caused_by(text.error().message());
    }
    auto parsed = parse_legacy_settings(*text);
    if (!parsed) {
      Error error(fmt::format("无法解析 {}", path.string()));
      // The new outer message names the file, and each message of the parser's chain is added
      // beneath it in turn, so the detail about the failing member is kept.
      for (const auto& message : parsed.error().chain())
        error = std::move(error).caused_by(message);
      return error;
    }
    settings = std::move(*parsed);
  }
  // Covers defaults and parsed values alike, and comes before the save so that refused settings
  // are not written.
  ORVANE_CHECK(validate_settings(settings));
  return blocking::save_settings(conn, settings);
}

// ---- pairing-token ----

Status import_device(Connection& conn, const std::filesystem::path& data_dir) {
  const auto path = data_dir / "pairing-token";
  // No file, or one holding nothing but whitespace, means there is no device to bring over; both
  // count as success.
  if (!blocking::path_exists(path)) return {};
  ORVANE_TRY(std::string text, blocking::read_text_file(path));
  // Trimming matters because the hash is taken over the exact bytes: a trailing newline in the
  // file would give a different hash than the token itself.
  const auto token = trim_unicode_whitespace(text);
  if (token.empty()) return {};
  // The row gets the hash and a hint instead of the token text, and is marked enabled and
  // imported. OR IGNORE skips a row that breaks a uniqueness constraint instead of failing the
  // whole import.
  ORVANE_TRY(int changed,
             conn.execute("INSERT OR IGNORE INTO devices (id, name, token_hash, token_hint, "
                          "enabled, imported, created_at) VALUES (?1, ?2, ?3, ?4, 1, 1, ?5)",
                          {uuid_text(new_uuid_v4()), "已迁移设备", hash_token(token),
                           make_token_hint(token), format_store_time(now_utc())}));
  (void)changed;
  return {};
}

// ---- jobs.json ----

struct NodeJob {
  Uuid id;
  std::string original_name;
  std::string source_path;
  std::optional<std::string> prepared_path;
  // This default stays when the member is absent; size and status_message likewise keep their
  // initial values.
  std::string mime_type = "application/octet-stream";
  std::uint64_t size = 0;
  std::string printer;
  std::string media;
  std::string sides;
  bool fit_to_page = false;
  bool color = false;
  std::uint8_t copies = 0;
  // Empty in these three counts means the file gave no number, which is kept apart from 0 and
  // stored as it is.
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint32_t> total_pages;
  std::optional<std::uint32_t> completed_pages;
  std::string status;
  std::string status_message;
  std::optional<std::string> request_id;
  Timestamp created_at;
  Timestamp updated_at;
};

// Converts one array element. Members are read in a fixed order, so with several faults the first
// in this order is the one reported. Unknown members are ignored.
Result<NodeJob> parse_node_job(const Json& object) {
  if (!object.is_object()) {
    return Error(fmt::format("invalid type: {}, expected struct NodeJob", describe(object)));
  }
  NodeJob job;
  {
    ORVANE_TRY(const Json* v, require_member(object, "id"));
    ORVANE_TRY(auto text, get_string(*v, "id"));
    auto id = parse_uuid(text);
    if (!id) {
      return Error(
          fmt::format("invalid value: string {}, expected a UUID for member `id`", v->dump()));
    }
    job.id = *id;
  }
  ORVANE_TRY(const Json* original_name, require_member(object, "originalName"));
  ORVANE_TRY(job.original_name, get_string(*original_name, "originalName"));
  ORVANE_TRY(const Json* source_path, require_member(object, "sourcePath"));
  ORVANE_TRY(job.source_path, get_string(*source_path, "sourcePath"));
  ORVANE_TRY(job.prepared_path, get_optional_string(object, "preparedPath"));
  // Optional by absence only: a null mimeType is refused, unlike a null preparedPath. The same
  // holds for size and statusMessage.
  if (const Json* v = find_member(object, "mimeType")) {
    ORVANE_TRY(job.mime_type, get_string(*v, "mimeType"));
  }
  if (const Json* v = find_member(object, "size")) {
    ORVANE_TRY(job.size,
               get_unsigned(*v, std::numeric_limits<std::uint64_t>::max(), "u64", "size"));
  }
  ORVANE_TRY(const Json* printer, require_member(object, "printer"));
  ORVANE_TRY(job.printer, get_string(*printer, "printer"));
  ORVANE_TRY(const Json* media, require_member(object, "media"));
  ORVANE_TRY(job.media, get_string(*media, "media"));
  ORVANE_TRY(const Json* sides, require_member(object, "sides"));
  ORVANE_TRY(job.sides, get_string(*sides, "sides"));
  ORVANE_TRY(const Json* fit, require_member(object, "fitToPage"));
  ORVANE_TRY(job.fit_to_page, get_bool(*fit, "fitToPage"));
  ORVANE_TRY(const Json* color, require_member(object, "color"));
  ORVANE_TRY(job.color, get_bool(*color, "color"));
  ORVANE_TRY(const Json* copies, require_member(object, "copies"));
  // The range is 0 to 255, so 0 copies passes here.
  ORVANE_TRY(auto copies_value, get_unsigned(*copies, 255, "u8", "copies"));
  job.copies = static_cast<std::uint8_t>(copies_value);
  ORVANE_TRY(job.page_count, get_optional_u32(object, "pageCount"));
  ORVANE_TRY(job.total_pages, get_optional_u32(object, "totalPages"));
  ORVANE_TRY(job.completed_pages, get_optional_u32(object, "completedPages"));
  ORVANE_TRY(const Json* status, require_member(object, "status"));
  // Any string is taken at this point; apply_import_rules later replaces a status that
  // parse_job_status does not know.
  ORVANE_TRY(job.status, get_string(*status, "status"));
  if (const Json* v = find_member(object, "statusMessage")) {
    ORVANE_TRY(job.status_message, get_string(*v, "statusMessage"));
  }
  ORVANE_TRY(job.request_id, get_optional_string(object, "requestId"));
  ORVANE_TRY(const Json* created, require_member(object, "createdAt"));
  ORVANE_TRY(job.created_at, get_time(*created, "createdAt"));
  ORVANE_TRY(const Json* updated, require_member(object, "updatedAt"));
  ORVANE_TRY(job.updated_at, get_time(*updated, "updatedAt"));
  return job;
}

// One bad element fails the whole list, so jobs are not imported in part. An empty array gives an
// empty list.
Result<std::vector<NodeJob>> parse_node_jobs(std::string_view text) {
  ORVANE_TRY(Json json, parse_json_strict(text));
  if (!json.is_array()) {
    return Error(fmt::format("invalid type: {}, expected a sequence", describe(json)));
  }
  std::vector<NodeJob> jobs;
  for (const auto& element : json) {
    ORVANE_TRY(NodeJob job, parse_node_job(element));
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Jobs caught by a stop, and jobs whose status or sides later reads would
// refuse, are stored as failed with the interrupted message.
void apply_import_rules(NodeJob& job) {
  // All three conditions are worked out before the job is changed, since the steps below overwrite
  // the sides and status they test.
  const bool interrupted = job.status == job_status_text(JobStatus::printing) ||
                           job.status == job_status_text(JobStatus::converting);
  const bool unknown_status = !parse_job_status(job.status).has_value();
  const bool unknown_sides = !is_valid_sides_text(job.sides);
  // The job is stored with a valid value here but is still marked failed below, because its
  // original sides are lost.
  if (unknown_sides) job.sides = "one-sided";
  if (interrupted || unknown_status || unknown_sides) {
    job.status = job_status_text(JobStatus::failed);
    job.status_message = std::string(LEGACY_INTERRUPTED_MESSAGE);
    // The time of the import replaces the file's time, and import_jobs uses it for the job's event
    // as well. Jobs that pass the rules keep their own time.
    job.updated_at = now_utc();
  }
}

Status import_jobs(Connection& conn, const std::filesystem::path& data_dir) {
  const auto path = data_dir / "jobs.json";
  // Having no jobs file is success with nothing to do.
  if (!blocking::path_exists(path)) return {};
  ORVANE_TRY(std::string text, blocking::read_text_file(path));
  auto parsed = parse_node_jobs(text);
  if (!parsed) {
    Error error("无法解析现有 jobs.json");
    for (const auto& message : parsed.error().chain()) error = std::move(error).caused_by(message);
    return error;
  }
  for (NodeJob& job : *parsed) {
    apply_import_rules(job);
    // SQLite integers are signed: a size beyond their range is kept as the largest.
    const auto size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(job.size, std::numeric_limits<std::int64_t>::max()));
    // OR IGNORE leaves a row already present under a uniqueness constraint untouched. The
    // submitter is written as unknown because NodeJob carries no such information.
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
    // An ignored row adds 0, and then no event is written, so a job that was skipped does not gain
    // a second history entry.
    if (added > 0) {
      // The import rules leave only known statuses.
      const JobStatus status = parse_job_status(job.status).value_or(JobStatus::failed);
      ORVANE_CHECK(blocking::insert_job_event(conn, job.id, status, job.status_message,
                                              job.completed_pages, job.updated_at));
    }
  }
  return {};
}

// Only the presence of the record counts, not the time stored in it. The caller must hold the
// database lock; taking the connection lets both public functions share this check.
Result<bool> import_recorded(Connection& conn) {
  ORVANE_TRY(Statement stmt,
             conn.query("SELECT value FROM meta WHERE key = ?1", {LEGACY_IMPORT_KEY}));
  return stmt.step();
}

}  // namespace

Status blocking::import_legacy_data(const Database& db, const std::filesystem::path& data_dir) {
  // The lock is held from the check to the commit, so two calls cannot both find the import
  // undone. It is declared before the transaction, so the transaction object is destroyed first.
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(bool done, import_recorded(*lock));
  if (done) return {};
  ORVANE_TRY(auto tx, Transaction::begin(*lock));
  ORVANE_CHECK(import_settings(*lock, data_dir));
  ORVANE_CHECK(import_device(*lock, data_dir));
  ORVANE_CHECK(import_jobs(*lock, data_dir));
  // Written even when none of the files exist, so files placed in the folder later are not
  // imported.
  ORVANE_TRY(int changed, lock->execute("INSERT INTO meta(key, value) VALUES(?1, ?2)",
                                        {LEGACY_IMPORT_KEY, format_store_time(now_utc())}));
  (void)changed;
  return tx.commit();
}

// Takes the lock itself, so it must not be replaced by a call from code that already holds it;
// such code uses import_recorded.
Result<bool> blocking::legacy_import_done(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  return import_recorded(*lock);
}

}  // namespace orvane::database
