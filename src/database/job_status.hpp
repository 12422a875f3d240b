// The states of a print job and their stored text forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The statuses as an SQL list of their texts, e.g. "'submitted', 'printing'":
// every status list in the store's SQL is written from the enumeration.
std::string job_status_sql_list(const std::vector<JobStatus>& statuses);

}  // namespace orvane::database
