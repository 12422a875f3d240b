// The JSON error body of the API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace orvane::vivo {

struct ErrorResponse {
  std::string error;                // the message for the user
  std::optional<std::string> code;  // a machine-readable code
  std::optional<Json> details;      // an object of named values
};

// An ErrorResponse with this message and neither code nor details.
ErrorResponse make_error_response(std::string message);

// Appends {"error":…,"code":…,"details":{…}}, absent members left out.
void serialize_error_response(const ErrorResponse& response, std::string& out);

}  // namespace orvane::vivo
