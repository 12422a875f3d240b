// The pool of threads for blocking work (SQLite, CUPS, PDF work, file copies,
// answer serialisation), so that it never runs on the I/O threads.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include <boost/asio/use_awaitable.hpp>
#include "common/blocking.hpp"

namespace orvane::runtime {

inline constexpr std::size_t BLOCKING_POOL_THREADS = 16;

// Shared by the application state and every queue context.
using BlockingPool = std::shared_ptr<boost::asio::thread_pool>;

BlockingPool make_blocking_pool(std::size_t threads = BLOCKING_POOL_THREADS);

// Runs `work` on the pool and resumes the awaiting coroutine with its result.
// Work that owns resources must be passed as a named object (see
// common/blocking.hpp). The pool's executor is kept in this coroutine's
// frame while the work runs.
template <class F, class W = std::remove_cvref_t<F>, class R = std::invoke_result_t<W&>>
boost::asio::awaitable<R> run_blocking(const BlockingPool& pool, F&& work) {
  const boost::asio::any_io_executor executor = pool->get_executor();
  if constexpr (std::is_void_v<R>) {
    co_await orvane::run_blocking(executor, std::forward<F>(work));
  } else {
    R value = co_await orvane::run_blocking(executor, std::forward<F>(work));
    co_return value;
  }
}

}  // namespace orvane::runtime
