#include "auth/password_work.hpp"

#include "auth/password.hpp"
#include "common/blocking.hpp"

namespace orvane::auth {

boost::asio::awaitable<Result<std::string>> PasswordWork::hash(std::string password) {
  const auto permit = co_await slots_.acquire();
  auto work = [password = std::move(password)] { return hash_admin_password(password); };
  co_return co_await run_blocking(pool_, work);
}

boost::asio::awaitable<bool> PasswordWork::verify(std::string password, std::string phc) {
  const auto permit = co_await slots_.acquire();
  auto work = [password = std::move(password), phc = std::move(phc)] {
    return verify_admin_password(password, phc);
  };
  co_return co_await run_blocking(pool_, work);
}

boost::asio::awaitable<bool> PasswordWork::verify_nobody(std::string password) {
  std::string dummy(DUMMY_PASSWORD_HASH);
  co_await verify(std::move(password), std::move(dummy));
  co_return false;
}

}  // namespace orvane::auth
