// CUPS request ids: the CUPS queue name, "-", and the positive CUPS job
// number in decimal (e.g. "HP_LaserJet_M110-42").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvane::cups {

inline constexpr std::string_view INVALID_REQUEST_ID = "打印任务编号无效";

struct RequestId {
  std::string_view printer;  // a slice of the parsed text
  std::int32_t job_id = 0;
};

// Splits at the last "-": the printer must follow the printer-name rule, the
// number must be decimal (one leading "+" allowed), fit in 32 bits signed and
// be at least 1. Every failure gives "打印任务编号无效".
Result<RequestId> parse_request_id(std::string_view text);

// "{printer}-{job_id}".
std::string make_request_id(std::string_view printer, std::int32_t job_id);

}  // namespace orvane::cups
