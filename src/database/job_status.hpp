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

// A job in one of these is over: nothing prints or changes it any more.
inline const std::vector<JobStatus> FINISHED_JOB_STATUSES = {
    JobStatus::completed, JobStatus::failed, JobStatus::cancelled};

// Who changes a job's status. A writer changes a job only while it is in a
// status that writer expects (expected_statuses), so that a cancel is never
// undone and no two writers take one job.
enum class StatusWriter {
  // The worker takes a waiting job.
  worker_take,
  // The worker's later steps with the job it took, up to its hand-over.
  worker_step,
  // The worker fails a job it took.
  worker_failure,
  // The tracking writes what CUPS reports of a job it holds.
  cups_tracking,
  // A cancel of a job that CUPS holds, once CUPS has withdrawn it.
  cancel_in_cups,
  // A cancel of a job that CUPS was never handed.
  cancel_before_cups,
  // A waiting job sent to the worker.
  requeue,
  // The start-up fails a job that a stop caught before CUPS had it.
  interrupted_at_start,
};

// One status a writer expects, and whether the job must then also be
// without a request id (CUPS was never handed it).
struct ExpectedStatus {
  JobStatus status;
  bool without_request_id = false;
};

// Which jobs each writer may change: the rule, stated once. The store's
// conditional writes and every check of a job before a step read it here.
const std::vector<ExpectedStatus>& expected_statuses(StatusWriter writer);

// Whether `writer` may change a job in `status` that has, or has not, a
// request id.
bool writer_expects(StatusWriter writer, JobStatus status, bool has_request_id);

// The rule of `writer` as an SQL condition on the columns of `jobs`, e.g.
// "(status = 'converting' OR (status = 'printing' AND request_id IS NULL))".
std::string expected_statuses_sql(StatusWriter writer);

// Whether `status` is one of `statuses`.
bool job_status_in(JobStatus status, const std::vector<JobStatus>& statuses);

// One of FINISHED_JOB_STATUSES.
bool is_finished(JobStatus status);

// "ready", "queued", "converting", "printing", "submitted", "completed",
// "failed", "cancelled".
std::string_view job_status_text(JobStatus status);

// Exact (case-sensitive) match of one of the texts above.
std::optional<JobStatus> parse_job_status(std::string_view text);

}  // namespace orvane::database
