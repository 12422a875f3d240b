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
#include "common/blocking.hpp"

namespace orvane::api {

inline constexpr std::size_t BLOCKING_POOL_THREADS = 16;

// Shared by the application state and every queue context.
using BlockingPool = std::shared_ptr<boost::asio::thread_pool>;

BlockingPool make_blocking_pool(std::size_t threads = BLOCKING_POOL_THREADS);

// Runs `work` on the pool and resumes the awaiting coroutine with its result.
// Work that owns resources must be passed as a named object (see
// common/blocking.hpp).
template <class F>
auto run_blocking(const BlockingPool& pool, F&& work) {
  return orvane::run_blocking(pool->get_executor(), std::forward<F>(work));
}

}  // namespace orvane::api
