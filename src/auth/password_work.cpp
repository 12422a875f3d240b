/*
 * Each coroutine copies its texts into a task, waits for a slot and only then posts the task to
 * the pool, so waiting calls occupy no pool thread.
 */
#include "auth/password_work.hpp"

#include "auth/password.hpp"
#include "common/blocking.hpp"

namespace orvane::auth {

boost::asio::awaitable<Result<std::string>> PasswordWork::hash(std::string_view password) {
  auto work = [password = std::string(password)] { return hash_admin_password(password); };
  // Named so that it lives until the coroutine ends, which keeps the slot taken while the hash
  // runs.
  const auto permit = co_await slots_.acquire();
  co_return co_await run_blocking(pool_, work);
}

boost::asio::awaitable<bool> PasswordWork::verify(std::string_view password, std::string_view phc) {
  auto work = [password = std::string(password), phc = std::string(phc)] {
    return verify_admin_password(password, phc);
  };
  const auto permit = co_await slots_.acquire();
  co_return co_await run_blocking(pool_, work);
}

boost::asio::awaitable<bool> PasswordWork::verify_nobody(std::string_view password) {
  co_await verify(password, DUMMY_PASSWORD_HASH);
  co_return false;
}

}  // namespace orvane::auth
