// Password work on a pool: results come back to the coroutine, and the
// semaphore behind it lets at most its count of holders run at once.
#include "auth/password_work.hpp"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "auth/password.hpp"

namespace orvane::auth {
namespace {

namespace asio = boost::asio;

TEST(AsyncSemaphore, NeverMoreHoldersThanPermits) {
  asio::io_context io;
  AsyncSemaphore semaphore(2);
  int active = 0;
  int peak = 0;
  int finished = 0;
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto permit = co_await semaphore.acquire();
          peak = std::max(peak, ++active);
          asio::steady_timer timer(io, std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
          --active;
          ++finished;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(finished, 10);
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(PasswordWork, HashesAndVerifiesOnThePool) {
  asio::io_context io;
  asio::thread_pool pool(4);
  PasswordWork work(pool.get_executor());
  int checked = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          const std::string password = "password number " + std::to_string(i);
          auto phc = co_await work.hash(password);
          EXPECT_TRUE(phc);
          if (!phc) co_return;
          EXPECT_TRUE(phc->starts_with(PASSWORD_HASH_PREFIX));
          EXPECT_TRUE(co_await work.verify(password, *phc));
          const std::string wrong = password + "!";
          EXPECT_FALSE(co_await work.verify(wrong, *phc));
          EXPECT_FALSE(co_await work.verify_nobody(password));
          ++checked;
        },
        asio::detached);
  }
  io.run();
  pool.join();
  EXPECT_EQ(checked, 3);
}

}  // namespace
}  // namespace orvane::auth
