// The pool of threads for blocking work (SQLite, CUPS, PDF work, file copies,
// answer serialisation), so that it never runs on the I/O threads.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::api {

inline constexpr std::size_t BLOCKING_POOL_THREADS = 16;

// Shared by the application state and every queue context.
using BlockingPool = std::shared_ptr<boost::asio::thread_pool>;

BlockingPool make_blocking_pool(std::size_t threads = BLOCKING_POOL_THREADS);

// Runs `work` on the pool and resumes the awaiting coroutine with its result.
// The coroutine continues on its own executor afterwards.
template <class F>
auto run_blocking(const BlockingPool& pool, F work)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  namespace asio = boost::asio;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        pool->get_executor(),
        [work = std::move(work)]() mutable -> asio::awaitable<void> {
          work();
          co_return;
        },
        asio::use_awaitable);
  } else {
    // Wrapped, since the spawned result must be default-constructible.
    auto result = co_await asio::co_spawn(
        pool->get_executor(),
        [work = std::move(work)]() mutable -> asio::awaitable<std::optional<R>> {
          co_return std::optional<R>(work());
        },
        asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace orvane::api
