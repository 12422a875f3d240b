#include "api/error_responses.hpp"

#include <exception>
#include <string>

#include "common/log.hpp"
#include "vivo/models/error_response.hpp"

namespace orvane::api {

Result<vivo::HttpResponse> internal_error_answer(const Error& error, std::string_view span) {
  log::write(log::Level::error, log::API, "request failed", {{"error", error.report()}}, span);
  try {
    std::string body;
    body.reserve(128);
    vivo::serialize_error_response(vivo::make_error_response(std::string(INTERNAL_ERROR_MESSAGE)),
                                   body);
    vivo::HttpResponse response;
    response.status = 500;
    response.set_header("content-type", std::string(INTERNAL_ERROR_CONTENT_TYPE));
    response.body = std::move(body);
    return response;
  } catch (const std::exception& failure) {
    return Error(failure.what());
  }
}

}  // namespace orvane::api
