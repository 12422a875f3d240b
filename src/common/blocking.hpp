// Running blocking work on a thread pool from a coroutine.
//
// gcc 12 destroys a temporary twice when it is passed by value into a call
// inside a co_await expression, so work that owns resources (captures a
// string, a path, a shared_ptr...) must be passed as a named object; the
// static_assert below refuses such temporaries at compile time:
//
//   auto work = [path] { return count_pages(path); };
//   auto pages = co_await run_blocking(pool, work);
//
// Lambdas that capture only references or pointers may be written inline.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {
namespace detail {

template <class W, class R = std::invoke_result_t<W&>>
using BlockingValue = std::conditional_t<std::is_void_v<R>, bool, R>;

// Posts `work` to `pool` and completes on the awaiting coroutine's executor
// with its value (or its exception). Not a coroutine itself.
template <class W>
auto post_blocking(const boost::asio::any_io_executor& pool, W& work) {
  using R = std::invoke_result_t<W&>;
  using V = BlockingValue<W>;
  using Signature = void(std::exception_ptr, std::optional<V>);
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
      [pool](auto handler, W task) {
        auto home = boost::asio::get_associated_executor(handler);
        boost::asio::post(pool, [handler = std::move(handler), task = std::move(task),
                                 home = std::move(home)]() mutable {
          std::exception_ptr failure;
          std::optional<V> value;
          try {
            if constexpr (std::is_void_v<R>) {
              task();
              value.emplace(true);
            } else {
              value.emplace(task());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          boost::asio::post(
              home, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                std::move(handler)(failure, std::move(value));
              });
        });
      },
      boost::asio::use_awaitable, std::move(work));
}

}  // namespace detail

// Runs `work` as one task on `pool` and resumes the awaiting coroutine on its
// own executor with the result. An exception of `work` is rethrown here.
// `pool` must outlive the await (a temporary in the awaiting expression does).
template <class F, class W = std::remove_cvref_t<F>, class R = std::invoke_result_t<W&>>
boost::asio::awaitable<R> run_blocking(const boost::asio::any_io_executor& pool, F&& work) {
  static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<W>,
                "pass work that owns resources as a named object (see blocking.hpp)");
  W task(work);
  auto value = co_await detail::post_blocking(pool, task);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace orvane
