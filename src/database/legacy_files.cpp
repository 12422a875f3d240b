/*
 * Turns the JSON text of old settings and job lists into typed values, and adjusts imported jobs
 * that cannot be taken over as they are. The text is parsed against a list of known members, then
 * each member goes through a getter that checks its type and range and names the member in its
 * error. The first error ends the parse, so a caller gets a complete result or none. Statuses and
 * sides pass through parsing as plain text, and apply_import_rules judges them afterwards, one job
 * at a time.
 */
#include "database/legacy_files.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "common/json.hpp"
#include "database/job_status.hpp"
#include "database/legacy_import.hpp"

namespace orvane::database::detail {

namespace {

// ---- typed reading of JSON members ----

std::string describe(const Json& value) {
  // Names the type found and, for a boolean, number or string, also the value. Strings go through
  // dump(), which quotes them and escapes line breaks, so the message stays on one line. Arrays
  // and objects are named without their content, which could be long.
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
    default:
      return "map";
  }
}

Error invalid_type(const Json& value, std::string_view expected, std::string_view member) {
  return Error(fmt::format("invalid type: {}, expected {} for member `{}`", describe(value),
                           expected, member));
}

Result<std::string> get_string(const Json& v, std::string_view member) {
  if (!v.is_string()) return invalid_type(v, "a string", member);
  return v.get<std::string>();
}

Result<bool> get_bool(const Json& v, std::string_view member) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean", member);
  return v.get<bool>();
}

// A JSON integer in 0..max.
Result<std::uint64_t> get_unsigned(const Json& v, std::uint64_t max, std::string_view expected,
                                   std::string_view member) {
  // Signed and unsigned JSON integers both pass this test. A number written as 2.0 is floating
  // point and is refused, although it is whole.
  if (!v.is_number_integer()) return invalid_type(v, expected, member);
  // The signed branch tests the sign before its cast. Otherwise -1 would become
  // 18446744073709551615 and pass for size, whose maximum is exactly that.
  if (v.is_number_unsigned()) {
    const auto value = v.get<std::uint64_t>();
    if (value <= max) return value;
  } else if (const auto value = v.get<std::int64_t>();
             value >= 0 && static_cast<std::uint64_t>(value) <= max) {
    return static_cast<std::uint64_t>(value);
  }
  // Both branches end here when the number is out of range: for copies, with a maximum of 255, the
  // values 256 and -1 give this error.
  return Error(fmt::format("invalid value: integer `{}`, expected {} for member `{}`", v.dump(),
                           expected, member));
}

Result<std::optional<std::uint32_t>> get_optional_u32(const Json& object, std::string_view member) {
  const auto it = object.find(member);
  // An absent member and an explicit null both mean no value. A wrong type or a number that is too
  // large is an error, not an unset count.
  if (it == object.end() || it->is_null()) return std::optional<std::uint32_t>();
  ORVANE_TRY(auto value,
             get_unsigned(*it, std::numeric_limits<std::uint32_t>::max(), "u32", member));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

Result<std::optional<std::string>> get_optional_string(const Json& object,
                                                       std::string_view member) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  ORVANE_TRY(auto text, get_string(*it, member));
  return std::optional<std::string>(std::move(text));
}

// The pointer leads into the object and is valid only while that object lives unchanged. A member
// present with the value null gives a non-null pointer, so get_string then refuses it.
const Json* find_member(const Json& object, std::string_view member) {
  const auto it = object.find(member);
  return it == object.end() ? nullptr : &*it;
}

// Tests presence only; the type is left to the getter that the caller applies next.
Result<const Json*> require_member(const Json& object, std::string_view member) {
  const Json* value = find_member(object, member);
  if (value == nullptr) return Error(fmt::format("missing field `{}`", member));
  return value;
}

Result<Timestamp> get_time(const Json& v, std::string_view member) {
  ORVANE_TRY(auto text, get_string(v, member));
  auto time = parse_rfc3339(text);
  // The time parser's own reason is attached as the cause, so the error tells both which member is
  // wrong and why.
  if (!time) {
    return Error(fmt::format("invalid value: string {}, expected an RFC 3339 date-time for "
                             "member `{}`",
                             v.dump(), member))
        .caused_by(time.error().message());
  }
  return *time;
}

Result<NodeJob> parse_node_job(const Json& object) {
  if (!object.is_object()) {
    return Error(fmt::format("invalid type: {}, expected struct NodeJob", describe(object)));
  }
  // Members are read in a fixed order, so an error names the first bad one even when several are
  // bad. mimeType, size and statusMessage may be absent and then keep the initial value of
  // NodeJob, but null is refused for them. preparedPath, requestId and the three page counts may
  // be absent or null.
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
  // Accepts the full range 0 to 255, wider than the 1 to 20 that job_from_row gives for a stored
  // job.
  ORVANE_TRY(auto copies_value, get_unsigned(*copies, 255, "u8", "copies"));
  job.copies = static_cast<std::uint8_t>(copies_value);
  ORVANE_TRY(job.page_count, get_optional_u32(object, "pageCount"));
  ORVANE_TRY(job.total_pages, get_optional_u32(object, "totalPages"));
  ORVANE_TRY(job.completed_pages, get_optional_u32(object, "completedPages"));
  ORVANE_TRY(const Json* status, require_member(object, "status"));
  // Kept as text, so an unknown status does not fail the list and apply_import_rules can still
  // turn it into failed.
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

}  // namespace

// The members of config.json that are read; others are skipped unread.
constexpr std::array<std::string_view, 13> LEGACY_SETTINGS_MEMBERS = {"serverName",
                                                                      "serverDisplayName",
                                                                      "printerDisplayNames",
                                                                      "printer",
                                                                      "media",
                                                                      "sides",
                                                                      "fitToPage",
                                                                      "color",
                                                                      "copies",
                                                                      "autoPrint",
                                                                      "maxUploadMb",
                                                                      "publicUrl",
                                                                      "wpsCliPath"};

Result<Settings> parse_legacy_settings(std::string_view text) {
  ORVANE_TRY(Json json, parse_json_strict(text, JsonModel{LEGACY_SETTINGS_MEMBERS}));
  if (!json.is_object())
    return Error(fmt::format("invalid type: {}, expected struct Settings", describe(json)));
  // Members absent from the text keep these defaults. One that is present with null is an error
  // and does not fall back to its default.
  Settings s = default_settings();
  for (const auto& [key, value] : json.items()) {
    if (key == "serverName") {
      ORVANE_TRY(s.server_name, get_string(value, key));
    } else if (key == "serverDisplayName") {
      ORVANE_TRY(s.server_display_name, get_string(value, key));
    } else if (key == "printerDisplayNames") {
      if (!value.is_object()) return invalid_type(value, "a map", key);
      // The names in the text replace the default names as a whole. Without the clear, defaults
      // for printers that the text leaves out would remain.
      s.printer_display_names.clear();
      for (const auto& [printer, name] : value.items()) {
        // The key passed on is the outer member, so the error names printerDisplayNames and not
        // the printer concerned.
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
      ORVANE_TRY(auto copies, get_unsigned(value, 255, "u8", key));
      s.copies = static_cast<std::uint8_t>(copies);
    } else if (key == "autoPrint") {
      ORVANE_TRY(s.auto_print, get_bool(value, key));
    } else if (key == "maxUploadMb") {
      // The maximum is that of the 16-bit field, so the cast below loses nothing: 65535 is kept
      // and 65536 is an error.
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

// The members of a jobs.json record that are read; others are skipped unread.
constexpr std::array<std::string_view, 20> NODE_JOB_MEMBERS = {
    "id",     "originalName",  "sourcePath", "preparedPath", "mimeType",
    "size",   "printer",       "media",      "sides",        "fitToPage",
    "color",  "copies",        "pageCount",  "totalPages",   "completedPages",
    "status", "statusMessage", "requestId",  "createdAt",    "updatedAt"};

Result<std::vector<NodeJob>> parse_node_jobs(std::string_view text) {
  ORVANE_TRY(Json json, parse_json_strict(text, JsonModel{NODE_JOB_MEMBERS, /*list=*/true}));
  if (!json.is_array()) {
    return Error(fmt::format("invalid type: {}, expected a sequence", describe(json)));
  }
  std::vector<NodeJob> jobs;
  // One bad record fails the whole list. An empty array gives an empty list, and records keep
  // their order, including those that share an id.
  for (const auto& element : json) {
    ORVANE_TRY(NodeJob job, parse_node_job(element));
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void apply_import_rules(NodeJob& job) {
  // All three tests are made before anything is changed, because the sides and the status they
  // read are overwritten below.
  const bool interrupted = job.status == job_status_text(JobStatus::printing) ||
                           job.status == job_status_text(JobStatus::converting);
  // The match is case-sensitive, so "Completed" counts as unknown.
  const bool unknown_status = !parse_job_status(job.status).has_value();
  const bool unknown_sides = !is_valid_sides_text(job.sides);
  if (unknown_sides) job.sides = "one-sided";
  // One reason is enough, so even a completed job becomes failed when its sides text is not valid.
  // A queued job with valid sides is left untouched, updated_at included.
  if (interrupted || unknown_status || unknown_sides) {
    job.status = job_status_text(JobStatus::failed);
    job.status_message = std::string(LEGACY_INTERRUPTED_MESSAGE);
    job.updated_at = now_utc();
  }
}

}  // namespace orvane::database::detail
