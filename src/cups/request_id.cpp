/*
 * Splits CUPS request ids into printer name and job number, and joins them again. Parsing copies
 * no text, so the caller's string must outlive the returned printer name.
 */
#include "cups/request_id.hpp"

#include <limits>

#include <fmt/format.h>

#include "database/settings.hpp"

namespace orvane::cups {

Result<RequestId> parse_request_id(std::string_view text) {
  const Error invalid{std::string(INVALID_REQUEST_ID)};
  // Searching from the end keeps earlier dashes in the name: "a-b-7" gives "a-b" and "7".
  const auto dash = text.rfind('-');
  if (dash == std::string_view::npos) return invalid;
  const auto printer = text.substr(0, dash);
  auto number = text.substr(dash + 1);
  if (printer.empty() || printer.size() > 127 || database::has_disallowed_name_char(printer)) {
    return invalid;
  }
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return invalid;
  std::int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return invalid;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value stays below 21474836480 and cannot overflow 64 bits
    // however long the input.
    if (value > std::numeric_limits<std::int32_t>::max()) return invalid;
  }
  if (value < 1) return invalid;
  return RequestId{printer, static_cast<std::int32_t>(value)};
}

std::string make_request_id(std::string_view printer, std::int32_t job_id) {
  return fmt::format("{}-{}", printer, job_id);
}

}  // namespace orvane::cups
