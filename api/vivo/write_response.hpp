// Running work on the blocking pool, and writing an operation's response
// variant, or its failure, as an HTTP answer.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking.hpp"
#include "common/failure.hpp"
#include "vivo/router.hpp"

namespace orvane::vivo {

using orvane::run_blocking;

// Turns a response variant into the answer: the status, the header fields
// through `to_header_value` (a failure: 500 naming the field), then the body
// (JSON written on the blocking pool; bytes as they are; event stream).
// `span` names the operation for the log lines of failures.
boost::asio::awaitable<HttpResponse> write_api_response(const RouterOptions& options,
                                                        ApiResponse variant, std::string_view span);

// The JSON error variant of a refusal: its status with {"error": text}.
ApiResponse json_refusal(Refusal refusal);

// The one place where a failure becomes the answer: a refusal as its form
// says (the JSON error body written as any response variant, or plain text),
// an error through the API's common error answer (500 with an empty body
// when even that fails).
boost::asio::awaitable<HttpResponse> answer_failure(const RouterOptions& options, Failure failure,
                                                    std::string_view span);

}  // namespace orvane::vivo
