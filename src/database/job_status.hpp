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

// The sets of statuses that the pipeline and the job operations test a job
// against, so that each is written once.
// A job in one of these is over: nothing prints or changes it any more.
inline const std::vector<JobStatus> FINISHED_JOB_STATUSES = {
    JobStatus::completed, JobStatus::failed, JobStatus::cancelled};
// Every other status: the job may still be printed, and can be cancelled.
inline const std::vector<JobStatus> ACTIVE_JOB_STATUSES = {
    JobStatus::ready, JobStatus::queued, JobStatus::converting, JobStatus::submitted,
    JobStatus::printing};
// The worker's own: taken from the queue and not yet handed to CUPS.
inline const std::vector<JobStatus> WORKER_JOB_STATUSES = {JobStatus::queued,
                                                           JobStatus::converting};
// Handed to CUPS (with a request id): the tracking follows the job.
inline const std::vector<JobStatus> CUPS_HELD_JOB_STATUSES = {JobStatus::submitted,
                                                              JobStatus::printing};

// Whether `status` is one of `statuses`.
bool job_status_in(JobStatus status, const std::vector<JobStatus>& statuses);

// One of FINISHED_JOB_STATUSES.
bool is_finished(JobStatus status);

// "ready", "queued", "converting", "printing", "submitted", "completed",
// "failed", "cancelled".
std::string_view job_status_text(JobStatus status);

// Exact (case-sensitive) match of one of the texts above.
std::optional<JobStatus> parse_job_status(std::string_view text);

// The statuses as an SQL list of their texts, e.g. "'submitted', 'printing'":
// every status list in the store's SQL is written from the enumeration.
std::string job_status_sql_list(const std::vector<JobStatus>& statuses);

}  // namespace orvane::database
