/*
 * Turns single columns of the current row into typed values, refusing anything stored in another
 * form. Each reader checks the SQLite storage type before it fetches the value, and the UUID, time
 * and job status readers build on read_text, so they inherit its type and UTF-8 checks. The
 * optional readers differ from the plain ones in accepting NULL. Errors carry the column's index
 * and name, so a bad row can be traced to its field.
 */
#include "database/columns.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace orvane::database {

namespace {

Error type_error(const Statement& row, int index, std::string_view expected) {
  return Error(fmt::format("invalid column type {} at index {} ({}), expected {}",
                           column_type_name(row.column_type(index)), index, row.column_name(index),
                           expected));
}

// The message says what was expected, and the detail travels as the cause: the rejected text for a
// UUID, the parser's own message for a time.
Error value_error(const Statement& row, int index, std::string_view what, std::string_view text) {
  return Error(fmt::format("conversion failed for column {} ({}): {}", index,
                           row.column_name(index), what))
      .caused_by(std::string(text));
}

}  // namespace

// The current value, known to be stored text.
static Result<std::string> text_value(const Statement& row, int index) {
  // Callers check the column type first; this function does not.
  const auto bytes = row.column_bytes(index);
  // SQLite stores text without verifying its encoding, so invalid bytes can come back from a text
  // column.
  if (!is_valid_utf8(bytes)) {
    return Error(
        fmt::format("invalid UTF-8 text in column {} ({})", index, row.column_name(index)));
  }
  return std::string(bytes);
}

Result<std::optional<std::string>> read_optional_text(const Statement& row, int index) {
  // NULL gives none, but an empty text is a value: it comes back as an empty string inside the
  // optional.
  switch (row.column_type(index)) {
    case ColumnType::null:
      return std::optional<std::string>();
    case ColumnType::text: {
      ORVANE_TRY(std::string text, text_value(row, index));
      return std::optional<std::string>(std::move(text));
    }
    default:
      return type_error(row, index, "text");
  }
}

Result<std::string> read_text(const Statement& row, int index) {
  // SQLite would convert on request and hand out the number 42 as "42"; testing the type first
  // turns such a value into an error.
  if (row.column_type(index) != ColumnType::text) return type_error(row, index, "text");
  return text_value(row, index);
}

Result<JobStatus> read_job_status(const Statement& row, int index) {
  ORVANE_TRY(std::string text, read_text(row, index));
  if (auto status = parse_job_status(text)) return *status;
  return Error(fmt::format("conversion failed for column {} ({}): Value not valid: {}", index,
                           row.column_name(index), text));
}

Result<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int index) {
  switch (row.column_type(index)) {
    case ColumnType::null:
      return std::optional<std::int64_t>();
    case ColumnType::integer:
      return std::optional<std::int64_t>(row.column_int64(index));
    default:
      return type_error(row, index, "integer");
  }
}

Result<std::int64_t> read_integer(const Statement& row, int index) {
  // The same guard for integers: without it SQLite would read the text "abc" as 0.
  if (row.column_type(index) != ColumnType::integer) return type_error(row, index, "integer");
  return row.column_int64(index);
}

Result<bool> read_bool(const Statement& row, int index) {
  ORVANE_TRY(std::int64_t value, read_integer(row, index));
  // NULL is an error here rather than false, because read_integer refuses it.
  return value != 0;
}

Result<Uuid> read_uuid(const Statement& row, int index) {
  ORVANE_TRY(std::string text, read_text(row, index));
  auto id = parse_uuid(text);
  if (!id) return value_error(row, index, "not a UUID", text);
  return *id;
}

Result<std::optional<Uuid>> read_optional_uuid(const Statement& row, int index) {
  // NULL is tested before read_uuid, which would reject it. A text that is present but malformed
  // still fails and is not treated as none.
  if (row.column_type(index) == ColumnType::null) return std::optional<Uuid>();
  ORVANE_TRY(Uuid id, read_uuid(row, index));
  return std::optional<Uuid>(id);
}

Result<Timestamp> read_time(const Statement& row, int index) {
  ORVANE_TRY(std::string text, read_text(row, index));
  auto time = parse_rfc3339(text);
  if (!time) {
    return value_error(row, index, "not an RFC 3339 date-time", time.error().message());
  }
  return *time;
}

Result<std::optional<Timestamp>> read_optional_time(const Statement& row, int index) {
  // As with the optional UUID, NULL alone means none; an unparsable time stays an error.
  if (row.column_type(index) == ColumnType::null) return std::optional<Timestamp>();
  ORVANE_TRY(Timestamp time, read_time(row, index));
  return std::optional<Timestamp>(time);
}

}  // namespace orvane::database
