#include "database/job_status.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::database {

namespace {
constexpr std::array<std::pair<JobStatus, std::string_view>, 8> TEXTS = {{
    {JobStatus::ready, "ready"},
    {JobStatus::queued, "queued"},
    {JobStatus::converting, "converting"},
    {JobStatus::printing, "printing"},
    {JobStatus::submitted, "submitted"},
    {JobStatus::completed, "completed"},
    {JobStatus::failed, "failed"},
    {JobStatus::cancelled, "cancelled"},
}};
}  // namespace

std::string_view job_status_text(JobStatus status) {
  for (const auto& [value, text] : TEXTS) {
    if (value == status) return text;
  }
  return "failed";
}

bool job_status_in(JobStatus status, const std::vector<JobStatus>& statuses) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

bool is_finished(JobStatus status) { return job_status_in(status, FINISHED_JOB_STATUSES); }

std::string job_status_sql_list(const std::vector<JobStatus>& statuses) {
  std::string list;
  for (const JobStatus status : statuses) {
    if (!list.empty()) list += ", ";
    list += '\'';
    list += job_status_text(status);
    list += '\'';
  }
  return list;
}

std::optional<JobStatus> parse_job_status(std::string_view text) {
  for (const auto& [value, name] : TEXTS) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace orvane::database
