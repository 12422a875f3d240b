/*
 * Turns a job record into the option list for submission, with each value spelled as text, so 2
 * copies becomes "2".
 */
#include "cups/print_options.hpp"

namespace orvane::cups {

PrintOptions print_options_for_job(const database::JobRecord& job) {
  PrintOptions options{
      {"copies", std::to_string(job.copies)},
      {"media", job.media},
      {"sides", job.sides},
      {"ColorModel", job.color ? "RGB" : "Gray"},
  };
  if (job.fit_to_page) options.emplace_back("fit-to-page", "true");
  return options;
}

}  // namespace orvane::cups
