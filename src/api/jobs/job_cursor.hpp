// The job list's page cursor: the creation time and id of a page's last job,
// as URL-safe base64 of "<store time>|<id>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/jobs.hpp"

namespace orvane::api::jobs {

std::string encode_job_cursor(const database::JobCursor& position);

// Nothing for any text that is not a cursor: not strict URL-safe base64, not
// UTF-8, no "|", a time that is not RFC 3339 (any offset) or an id that is
// not a UUID (any common form).
std::optional<database::JobCursor> decode_job_cursor(std::string_view text);

}  // namespace orvane::api::jobs
