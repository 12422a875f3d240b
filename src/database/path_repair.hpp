// Re-anchoring stored job file paths in the current data folder.
#pragma once

#include <cstddef>
#include <filesystem>

#include "common/error.hpp"
#include "database/database.hpp"

namespace orvane::database {

namespace blocking {

// Gives the number of jobs whose paths were rewritten.
Result<std::size_t> repair_job_paths(const Database& db, const std::filesystem::path& data_dir);

}  // namespace blocking

}  // namespace orvane::database
