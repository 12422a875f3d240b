// The CUPS operations of the print-queue worker and the job tracker behind
// one interface, so that their tests can force answers that a real scheduler
// gives only rarely. Calls block: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "cups/cups_jobs.hpp"

namespace orvane::cups {

class CupsClient {
 public:
  virtual ~CupsClient() = default;

  // As submit_cups_job.
  virtual Result<std::int32_t> submit_job(std::string_view printer,
                                          const std::filesystem::path& file, std::string_view title,
                                          const PrintOptions& options) = 0;

  // As query_cups_job_state.
  virtual Result<CupsJobStatus> query_job_state(std::string_view printer, std::int32_t job_id) = 0;

  // As cups_printer_exists.
  virtual Result<bool> printer_exists(std::string_view printer) = 0;
};

// The real client over libcups (stateless; shared freely between threads).
std::shared_ptr<CupsClient> libcups_client();

}  // namespace orvane::cups
