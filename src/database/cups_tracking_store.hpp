// The store queries of the CUPS job tracking: writing a state that CUPS
// reported, and finding the jobs that CUPS holds at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/job_status.hpp"
#include "database/records.hpp"

namespace orvane::database {

namespace blocking {

// Sets status and message while the job is still "submitted" or "printing",
// raises completed_pages to `pages` (never lowers it; an absent count leaves
// it as it is) and adds a history row, in one transaction. Gives false when
// no row changed (the job moved on or is gone); then nothing is written.
Result<bool> record_cups_job_state(const Database& db, const Uuid& id, JobStatus status,
                                   std::string_view message, std::optional<std::uint32_t> pages,
                                   Timestamp at);

// Jobs in "submitted" or "printing" that carry a request id, oldest first.
Result<std::vector<JobRecord>> list_jobs_held_by_cups(const Database& db);

}  // namespace blocking

}  // namespace orvane::database
