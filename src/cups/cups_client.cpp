/*
 * Implements the CupsClient interface by passing each call straight to the matching libcups-backed
 * function, with arguments and results unchanged. The class holds no data, and callers reach it
 * only through a shared pointer to the interface.
 */
#include "cups/cups_client.hpp"

namespace orvane::cups {
namespace {

class LibCupsClient final : public CupsClient {
 public:
  Result<std::int32_t> submit_job(std::string_view printer, const std::filesystem::path& file,
                                  std::string_view title, const PrintOptions& options) override {
    return submit_cups_job(printer, file, title, options);
  }

  Result<CupsJobStatus> query_job_state(std::string_view printer, std::int32_t job_id) override {
    return query_cups_job_state(printer, job_id);
  }

  Result<bool> printer_exists(std::string_view printer) override {
    return cups_printer_exists(printer);
  }
};

}  // namespace

std::shared_ptr<CupsClient> libcups_client() { return std::make_shared<LibCupsClient>(); }

}  // namespace orvane::cups
