// Strict readers of one column of the current row. They carry the store's
// read rules: texts must be stored text holding valid UTF-8, integers stored
// integers, NULL only where the reader is optional, UUIDs and RFC 3339 times
// must parse. A failure names the column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/job_status.hpp"
#include "database/sqlite.hpp"

namespace orvane::database {

Result<std::string> read_text(const Statement& row, int index);
Result<std::optional<std::string>> read_optional_text(const Statement& row, int index);
Result<std::int64_t> read_integer(const Statement& row, int index);
Result<std::optional<std::int64_t>> read_optional_integer(const Statement& row, int index);
// Integer, non-zero is true.
Result<bool> read_bool(const Statement& row, int index);
Result<Uuid> read_uuid(const Statement& row, int index);
Result<std::optional<Uuid>> read_optional_uuid(const Statement& row, int index);
Result<Timestamp> read_time(const Statement& row, int index);
Result<std::optional<Timestamp>> read_optional_time(const Statement& row, int index);
// A stored JobStatus text; another text fails ("... Value not valid: " and the
// text).
Result<JobStatus> read_job_status(const Statement& row, int index);

// Lower-case hyphenated text of a UUID (the stored form of ids).
inline std::string uuid_text(const Uuid& id) { return id.to_string(); }

}  // namespace orvane::database
