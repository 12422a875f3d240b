// Password hashing and verification off the I/O threads: each runs as one
// task on the blocking pool, and at most MAX_CONCURRENT_HASHES of them run at
// a time, so that a burst of logins costs a bounded amount of memory (19 MiB
// each) and leaves the pool's other threads to the store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "runtime/async_semaphore.hpp"

namespace orvane::auth {

inline constexpr std::size_t MAX_CONCURRENT_HASHES = 2;

class PasswordWork {
 public:
  // `blocking_pool` must outlive every call.
  explicit PasswordWork(boost::asio::any_io_executor blocking_pool,
                        std::size_t slots = MAX_CONCURRENT_HASHES)
      : pool_(std::move(blocking_pool)), slots_(slots) {}

  // The texts are copied before the first wait, but await each call at once:
  // the views must stay valid until then.

  // hash_admin_password on the pool.
  boost::asio::awaitable<Result<std::string>> hash(std::string_view password);

  // verify_admin_password on the pool.
  boost::asio::awaitable<bool> verify(std::string_view password, std::string_view phc);

  // A verification against DUMMY_PASSWORD_HASH: the same work as a wrong
  // password, for a user name that matches nobody. Always false.
  boost::asio::awaitable<bool> verify_nobody(std::string_view password);

 private:
  boost::asio::any_io_executor pool_;
  runtime::AsyncSemaphore slots_;
};

}  // namespace orvane::auth
