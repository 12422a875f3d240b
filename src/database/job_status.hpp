// The states of a print job and their stored text forms.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::database {

enum class JobStatus {
  ready,
  queued,
  converting,
  printing,
  submitted,
  completed,
  failed,
  cancelled
};

// "ready", "queued", "converting", "printing", "submitted", "completed",
// "failed", "cancelled".
std::string_view job_status_text(JobStatus status);

// Exact (case-sensitive) match of one of the texts above.
std::optional<JobStatus> parse_job_status(std::string_view text);

}  // namespace orvane::database
