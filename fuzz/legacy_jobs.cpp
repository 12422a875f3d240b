// "jobs.json" of the earlier data folder: the jobs read, then the import's
// rules applied, after which every status, sides text and time must be one
// that later reads of the store accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/time.hpp"
#include "database/job_status.hpp"
#include "database/legacy_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::database;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto jobs = detail::parse_node_jobs(text);
  if (!jobs) return 0;
  for (auto& job : *jobs) {
    detail::apply_import_rules(job);
    if (!parse_job_status(job.status) || !is_valid_sides_text(job.sides)) std::abort();
    // The times go to the store in its text form, which must read back as the same instant.
    for (const auto time : {job.created_at, job.updated_at}) {
      const auto back = orvane::parse_rfc3339(orvane::format_store_time(time));
      if (!back || *back != time) std::abort();
    }
  }
  return 0;
}
