/*
 * Builds error bodies and writes them as JSON straight into the caller's buffer. Members appear in
 * call order, and `details` goes in as ready JSON, not as a quoted string.
 */
#include "vivo/models/error_response.hpp"

#include "model/json_writer.hpp"

namespace orvane::vivo {

ErrorResponse make_error_response(std::string message) {
  return ErrorResponse{std::move(message), std::nullopt, std::nullopt};
}

void serialize_error_response(const ErrorResponse& response, std::string& out) {
  model::detail::ObjectWriter w(out);
  w.text("error", response.error);
  w.text_if("code", response.code);
  if (response.details) w.key("details").append(dump_json(*response.details));
  w.close();
}

}  // namespace orvane::vivo
