// The shared vocabulary of requests and stored rows: job states, two-sided
// modes and submitter kinds, with their exact texts.
#pragma once

#include <array>
#include <string_view>

#include "common/error.hpp"
#include "database/job_status.hpp"

namespace orvane::model {

// "ready", "queued", "converting", "printing", "submitted", "completed",
// "failed", "cancelled" (the store's own enumeration).
using JobStatus = database::JobStatus;

enum class Sides { one_sided, two_sided_long_edge, two_sided_short_edge };

enum class SubmitterKind { device, admin, unknown };

inline constexpr std::array<std::string_view, 8> JOB_STATUS_TEXTS = {
    "ready", "queued", "converting", "printing", "submitted", "completed", "failed", "cancelled"};

inline constexpr std::array<std::string_view, 3> SIDES_TEXTS = {"one-sided", "two-sided-long-edge",
                                                                "two-sided-short-edge"};

using database::job_status_text;
std::string_view sides_text(Sides sides);
std::string_view submitter_kind_text(SubmitterKind kind);

// The value whose text equals `text` exactly, else the error
// "Value not valid: " followed by `text`.
Result<JobStatus> parse_job_status(std::string_view text);
Result<Sides> parse_sides(std::string_view text);

}  // namespace orvane::model
