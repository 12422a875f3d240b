/*
 * Converts a list position to text and back; both functions must agree on the field order and the
 * separator.
 */
#include "api/jobs/job_cursor.hpp"

#include "common/base64.hpp"
#include "common/utf8.hpp"

namespace orvane::api::jobs {

std::string encode_job_cursor(const database::JobCursor& position) {
  return base64url_encode(format_store_time(position.created_at) + "|" + position.id.to_string());
}

std::optional<database::JobCursor> decode_job_cursor(std::string_view text) {
  const auto bytes = base64url_decode(text);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  // With "<time>|<id>" the time ends before the bar and the id starts one past it. For a lone "|"
  // both halves are empty and neither parses.
  const auto bar = bytes->rfind('|');
  if (bar == std::string::npos) return std::nullopt;
  auto created = parse_rfc3339(std::string_view(*bytes).substr(0, bar));
  auto id = parse_uuid(std::string_view(*bytes).substr(bar + 1));
  if (!created || !id) return std::nullopt;
  return database::JobCursor{*created, *id};
}

}  // namespace orvane::api::jobs
