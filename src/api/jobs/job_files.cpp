/*
 * Decides by resolved paths whether a job's file belongs to a folder, and deletes on that basis.
 * The checks use the error_code overloads, so a path that cannot be examined counts as a no and is
 * not thrown.
 */
#include "api/jobs/job_files.hpp"

#include <algorithm>

namespace orvane::api::jobs {

namespace fs = std::filesystem;

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool path_is_inside(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path real_base = fs::canonical(base, ec);
  if (ec) return false;
  // Compares whole components, not characters: for base /d/inbox, the path /d/inbox/a matches to
  // the base's end, while /d/inbox2/a stops at "inbox" against "inbox2". A path shorter than the
  // base also stops early.
  const auto mismatch = std::mismatch(real_base.begin(), real_base.end(), real.begin(), real.end());
  return mismatch.first == real_base.end();
}

bool names_file_inside(const fs::path& path, const fs::path& base) {
  return names_regular_file(path) && path_is_inside(path, base);
}

void remove_job_files(const fs::path& data_dir, const database::JobRecord& job) {
  std::error_code ec;
  const fs::path inbox = data_dir / "inbox";
  const fs::path prepared = data_dir / "prepared";
  if (path_is_inside(job.source_path, inbox)) fs::remove(job.source_path, ec);
  if (job.prepared_path && *job.prepared_path != job.source_path &&
      path_is_inside(*job.prepared_path, prepared)) {
    // `ec` only keeps these calls from throwing; its value is not read.
    fs::remove(*job.prepared_path, ec);
  }
  // "prepared/<job id>" lies in "prepared" by construction: an id is one
  // plain component.
  fs::remove_all(prepared / job.id.to_string(), ec);
}

}  // namespace orvane::api::jobs
