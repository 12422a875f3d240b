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

#include "vivo/router.hpp"

namespace orvane::vivo {

// Runs `f` as one task on the blocking pool; the awaited result holds what
// `f` returned (always present). An exception of `f` is rethrown at the
// co_await. (co_spawn needs a default-constructible result, hence optional.)
template <class F>
auto run_blocking(const boost::asio::any_io_executor& pool, F f) {
  using R = std::invoke_result_t<F&>;
  return boost::asio::co_spawn(
      pool,
      [fn = std::move(f)]() mutable -> boost::asio::awaitable<std::optional<R>> {
        co_return std::optional<R>(fn());
      },
      boost::asio::use_awaitable);
}

// Turns a response variant into the answer: the status, the header fields
// through `to_header_value` (a failure: 500 naming the field), then the body
// (JSON written on the blocking pool; bytes as they are; event stream).
// `span` names the operation for the log lines of failures.
boost::asio::awaitable<HttpResponse> write_api_response(const RouterOptions& options,
                                                        ApiResponse variant, std::string_view span);

}  // namespace orvane::vivo
