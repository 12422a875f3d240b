// The CUPS options of a print job.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "database/records.hpp"

namespace orvane::cups {

// Ordered (name, value) pairs with unique names.
using PrintOptions = std::vector<std::pair<std::string, std::string>>;

// "copies", "media", "sides", "ColorModel" ("RGB" or "Gray") and, only when
// the job asks for it, "fit-to-page" = "true".
PrintOptions print_options_for_job(const database::JobRecord& job);

}  // namespace orvane::cups
