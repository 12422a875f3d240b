// Running work on the blocking pool, and writing an operation's response
// variant as an HTTP answer.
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
#include "vivo/router.hpp"

namespace orvane::vivo {

using orvane::run_blocking;

// Turns a response variant into the answer: the status, the header fields
// through `to_header_value` (a failure: 500 naming the field), then the body
// (JSON written on the blocking pool; bytes as they are; event stream).
// `span` names the operation for the log lines of failures.
boost::asio::awaitable<HttpResponse> write_api_response(const RouterOptions& options,
                                                        ApiResponse variant, std::string_view span);

}  // namespace orvane::vivo
