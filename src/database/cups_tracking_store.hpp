// The store query of the CUPS job tracking: the jobs that CUPS holds at
// start-up. The states that CUPS reports go through the status door.
#pragma once

#include <vector>

#include "common/error.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace orvane::database {

namespace blocking {

// Jobs that the tracking follows ("submitted" or "printing") and that carry
// a request id, oldest first.
Result<std::vector<JobRecord>> list_jobs_held_by_cups(const Database& db);

}  // namespace blocking

}  // namespace orvane::database
