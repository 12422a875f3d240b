// The files of a job in the data folder: which of them may be served or
// deleted, and their removal.
#pragma once

#include <filesystem>

#include "database/records.hpp"

namespace orvane::api::jobs {

// True when the path names a regular file (links followed). Blocking.
bool names_regular_file(const std::filesystem::path& path);

// True when `path` lies in `base` (or is it), both resolved through the file
// system (links, "." and ".."); false when either cannot be resolved.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& base);

// True when `path` names a regular file (links followed) inside `base`: a
// file of a job that may be served or copied (imported jobs may name files
// anywhere). Blocking.
bool names_file_inside(const std::filesystem::path& path, const std::filesystem::path& base);

// Removes the job's upload when it lies in "inbox", its prepared PDF when it
// lies in "prepared" (and is not the upload itself), and its folder
// "prepared/<job id>". Every failure is ignored. Blocking.
void remove_job_files(const std::filesystem::path& data_dir, const database::JobRecord& job);

}  // namespace orvane::api::jobs
