/*
 * Turns an unexpected Error into a JSON reply. The full report goes to the log first; after that
 * only the error's kind counts, choosing a status and a fixed text for the body.
 */
#include "api/error_responses.hpp"

#include <exception>
#include <string>

#include "common/log.hpp"
#include "vivo/models/error_response.hpp"

namespace orvane::api {

namespace {

struct Answer {
  unsigned status;
  std::string_view message;
};

Answer answer_for(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::store_unavailable:
      return {503, STORE_UNAVAILABLE_MESSAGE};
    case ErrorKind::no_space:
      return {507, NO_SPACE_MESSAGE};
    case ErrorKind::other:
      break;
  }
  // Serves `other`, which breaks out of the switch, and any value outside the cases.
  return {500, INTERNAL_ERROR_MESSAGE};
}

}  // namespace

Result<vivo::HttpResponse> internal_error_answer(const Error& error, std::string_view span) {
  log::write(log::Level::error, log::API, "request failed", {{"error", error.report()}}, span);
  // Building the answer allocates, so an exception thrown here is handed back as an Error instead
  // of leaving the function.
  try {
    const Answer answer = answer_for(error.kind());
    std::string body;
    body.reserve(128);
    vivo::serialize_error_response(vivo::make_error_response(std::string(answer.message)), body);
    vivo::HttpResponse response;
    response.status = answer.status;
    response.set_header("content-type", std::string(INTERNAL_ERROR_CONTENT_TYPE));
    response.body = std::move(body);
    return response;
  } catch (const std::exception& failure) {
    return Error(failure.what());
  }
}

}  // namespace orvane::api
