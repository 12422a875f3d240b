/*
 * Converts job statuses to and from text and holds the rules for which writer may change a job in
 * which status. One set of lists serves two forms of the check: writer_expects tests a job already
 * in memory, and expected_statuses_sql builds a condition for the database to test on stored rows.
 * A new status needs a row in the text table, and a new writer needs a case in the switch.
 */
#include "database/job_status.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace orvane::database {

namespace {
// Both directions of the conversion search this table, so a text written from a status is read
// back as the same status.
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
  // Reached only by a value without a row in the table, such as an integer cast to the enum.
  return "failed";
}

bool job_status_in(JobStatus status, const std::vector<JobStatus>& statuses) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

bool is_finished(JobStatus status) { return job_status_in(status, FINISHED_JOB_STATUSES); }

const std::vector<ExpectedStatus>& expected_statuses(StatusWriter writer) {
  using enum JobStatus;
  static const std::vector<ExpectedStatus> WORKER_TAKE = {{queued}};
  static const std::vector<ExpectedStatus> WORKER_STEP = {{converting}};
  static const std::vector<ExpectedStatus> WORKER_FAILURE = {{queued}, {converting}};
  static const std::vector<ExpectedStatus> HELD_BY_CUPS = {{submitted}, {printing}};
  static const std::vector<ExpectedStatus> NEVER_IN_CUPS = {
      {ready, true}, {queued, true}, {converting, true}, {submitted, true}, {printing, true}};
  static const std::vector<ExpectedStatus> REQUEUE = {{ready}};
  // "printing" without a request id: a row of an older store that a stop
  // caught before CUPS had the job.
  static const std::vector<ExpectedStatus> INTERRUPTED = {{converting}, {printing, true}};
  switch (writer) {
    case StatusWriter::worker_take:
      return WORKER_TAKE;
    case StatusWriter::worker_step:
      return WORKER_STEP;
    case StatusWriter::worker_failure:
      return WORKER_FAILURE;
    case StatusWriter::cups_tracking:
    case StatusWriter::cancel_in_cups:
      return HELD_BY_CUPS;
    case StatusWriter::cancel_before_cups:
      return NEVER_IN_CUPS;
    case StatusWriter::requeue:
      return REQUEUE;
    case StatusWriter::interrupted_at_start:
      return INTERRUPTED;
  }
  throw std::logic_error("unknown status writer");
}

bool writer_expects(StatusWriter writer, JobStatus status, bool has_request_id) {
  const auto& expected = expected_statuses(writer);
  return std::any_of(expected.begin(), expected.end(), [&](const ExpectedStatus& one) {
    // A request id rules out only the entries that demand its absence. For interrupted_at_start,
    // printing with an id gives false, while converting with an id gives true.
    return one.status == status && !(one.without_request_id && has_request_id);
  });
}

std::string expected_statuses_sql(StatusWriter writer) {
  std::string condition;
  for (const ExpectedStatus& one : expected_statuses(writer)) {
    // The first entry opens the parenthesis and later ones add OR, so each list needs at least one
    // entry. worker_failure gives "(status = 'queued' OR status = 'converting')", and the outer
    // parentheses let a caller join it to other conditions with AND.
    condition += condition.empty() ? "(" : " OR ";
    const std::string status = fmt::format("status = '{}'", job_status_text(one.status));
    condition +=
        one.without_request_id ? fmt::format("({} AND request_id IS NULL)", status) : status;
  }
  return condition + ")";
}

std::optional<JobStatus> parse_job_status(std::string_view text) {
  for (const auto& [value, name] : TEXTS) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace orvane::database
