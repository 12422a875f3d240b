// Runs one coroutine to its end on a private io_context (tests only).
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace orvane::testing {

// The handler may capture locals by reference because io.run() finishes before they go out of
// scope. An exception from the task is kept and rethrown to the caller.
inline void run_sync(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  // Optional, so that T needs no default constructor.
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // A detached spawn has no handler to receive an exception, so it is caught here and
        // rethrown after the loop ends.
        try {
          result.emplace(co_await std::move(task));
        } catch (...) {
          failure = std::current_exception();
        }
      },
      boost::asio::detached);
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace orvane::testing
