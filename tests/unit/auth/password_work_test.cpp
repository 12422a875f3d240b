// Password work on a pool: results come back to the coroutine.
#include "auth/password_work.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "auth/password.hpp"

namespace orvane::auth {
namespace {

namespace asio = boost::asio;

// The three coroutines take turns on the one thread that runs io, so the counter needs no lock
// although the hashing is done on four pool threads.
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
          // An ASSERT macro would expand to a plain return, which a coroutine does not allow.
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
  // The detached token discards an exception, so only this count shows a coroutine that ended
  // early.
  EXPECT_EQ(checked, 3);
}

}  // namespace
}  // namespace orvane::auth
