// The store's half of a job's status change. Only queue::set_job_status, the
// one door of a job's status, calls it: it publishes the change as the store
// has taken it and, for the pipeline, tries again when the store refuses.
// ARCHITECTURE.md names the one file that may use `status_door`, and the
// layer check holds every other file of the server to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/job_status.hpp"
#include "database/records.hpp"

namespace orvane::database {

// One change of a job's status: the status and its message, with what the
// step that changes it has learned.
struct JobStatusChange {
  JobStatus status = JobStatus::failed;
  std::string_view message{};
  // Stored when given; the stored value stays otherwise.
  std::optional<std::string> request_id{};
  std::optional<std::filesystem::path> prepared_path{};
  // Raises completed_pages to this count (never lowers it) when given.
  std::optional<std::uint32_t> completed_pages{};
  // The pages of the job's final PDF, and those times its copies: stored
  // when given.
  std::optional<std::uint32_t> page_count{};
  std::optional<std::uint32_t> total_pages{};
  // When the change happened; now when not given.
  std::optional<Timestamp> at{};
  // Clears the request id and the completed pages instead (a job that goes
  // back into the queue starts over).
  bool restart = false;
  // Whether the change is on the disk itself before the write returns. A
  // change that a power cut may take back need not wait for the disk when
  // the start-up does the right thing with the status before it: the
  // worker's taking of a job (a job back in "queued" is taken again; CUPS
  // cannot have it, since the change before the hand-over waits). The next
  // durable change makes it durable too. A crash of the server alone never
  // loses a change.
  bool durable = true;
};

namespace blocking::status_door {

// Sets status and message (and what else the change gives) and adds the
// history row (left out when the job's last row has the same status and
// message), in one transaction, but only while the job is in a status that
// `writer` expects (expected_statuses). Gives the job as the transaction left
// it; none when no job has this id or `writer` does not expect its status.
// An error writes nothing.
Result<std::optional<JobRecord>> write_job_status(const Database& db, StatusWriter writer,
                                                  const Uuid& id, const JobStatusChange& change);

}  // namespace blocking::status_door

}  // namespace orvane::database
