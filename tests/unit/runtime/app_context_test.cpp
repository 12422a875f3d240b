// The parts of the state that need no store: the print queue, the
// asynchronous mutex, semaphore and event and the settings read from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/async_event.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"
#include "runtime/update_config.hpp"

namespace orvane::runtime {
namespace {

namespace asio = boost::asio;

TEST(PrintQueue, KeepsSendingOrderAndFailsOnceTheReceiverIsGone) {
  asio::io_context io;
  auto [sender, receiver] = make_print_queue(io.get_executor());
  std::vector<Uuid> sent;
  for (int i = 0; i < 1000; ++i) {  // never fills
    sent.push_back(new_uuid_v4());
    ASSERT_TRUE(sender.send(sent.back()).ok());
  }
  for (const auto& id : sent) ASSERT_EQ(receiver.try_receive(), id);
  EXPECT_FALSE(receiver.try_receive());

  { auto gone = std::move(receiver); }
  const Status status = sender.send(new_uuid_v4());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "打印队列已经停止");
  ASSERT_EQ(status.error().causes().size(), 1u);
  EXPECT_FALSE(status.error().causes()[0].empty());

  EXPECT_FALSE(PrintQueue().send(new_uuid_v4()).ok());
}

TEST(PrintQueue, WaitingWorkerWakesForSendsFromOtherThreads) {
  asio::io_context io;
  auto [sender, receiver] = make_print_queue(io.get_executor());
  std::vector<Uuid> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto id = co_await receiver.receive()) {
          got.push_back(*id);
          if (got.size() == 2) co_return;
        }
      },
      asio::detached);
  io.poll();
  const Uuid a = new_uuid_v4(), b = new_uuid_v4();
  std::thread([&, s = sender] {
    EXPECT_TRUE(s.send(a).ok());
    EXPECT_TRUE(s.send(b).ok());
  }).join();
  io.run();
  EXPECT_EQ(got, (std::vector<Uuid>{a, b}));
}

TEST(AsyncMutex, OneHolderAtATimeInRequestOrderWithoutBlockingTheThread) {
  asio::io_context io;  // one thread: a blocking lock would deadlock here
  AsyncMutex mutex;
  std::vector<std::string> trace;
  auto holder = [&](std::string name) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    trace.push_back(name + "+");
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
    trace.push_back(name + "-");
  };
  for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, holder(name), asio::detached);
  io.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().has_value());
}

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

TEST(AsyncSemaphore, ACancelledWaiterLeavesTheQueueAtOnce) {
  asio::io_context io;
  AsyncSemaphore semaphore(1);
  auto held = semaphore.try_acquire();
  ASSERT_TRUE(held);
  std::vector<std::string> trace;
  asio::cancellation_signal cancel;
  auto waiter = [&](std::string name) -> asio::awaitable<void> {
    try {
      auto permit = co_await semaphore.acquire();
      trace.push_back(name + " got it");
    } catch (const boost::system::system_error& e) {
      trace.push_back(name + (e.code() == asio::error::operation_aborted ? " gave up" : " failed"));
    }
  };
  asio::co_spawn(io, waiter("a"), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, waiter("b"), asio::detached);
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  // The permit is still held: "a" gave up without it.
  EXPECT_EQ(trace, (std::vector<std::string>{"a gave up"}));
  held.reset();
  io.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"a gave up", "b got it"}));
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncEvent, WakesEveryWaiterButACancelledOneAndStaysSet) {
  asio::io_context io;
  AsyncEvent event;
  std::vector<std::string> trace;
  asio::cancellation_signal cancel;
  auto waiter = [&](std::string name) -> asio::awaitable<void> {
    try {
      co_await event.wait();
      trace.push_back(name + " woke");
    } catch (const boost::system::system_error& e) {
      trace.push_back(name + (e.code() == asio::error::operation_aborted ? " gave up" : " failed"));
    }
  };
  // The one that goes stands between others in the queue.
  asio::co_spawn(io, waiter("a"), asio::detached);
  asio::co_spawn(io, waiter("b"), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, waiter("c"), asio::detached);
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(trace, (std::vector<std::string>{"b gave up"}));
  event.set();
  io.poll();
  // One that comes once it is set does not wait.
  io.restart();
  asio::co_spawn(io, waiter("d"), asio::detached);
  io.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"b gave up", "a woke", "c woke", "d woke"}));
  EXPECT_TRUE(event.is_set());
}

TEST(AsyncLocked, ChangesAreSeenByTheNextHolder) {
  asio::io_context io;
  AsyncLocked<UpdateState> state;
  bool seen = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        (co_await state.lock())->installing = true;
        auto again = co_await state.lock();
        seen = again->installing;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(state.try_lock().has_value());
}

TEST(BlockingPool, RunsWorkOffTheCallingThreadAndResumesWithItsResult) {
  asio::io_context io;
  auto pool = make_blocking_pool(2);
  std::thread::id worker;
  Result<int> out = Error("not run");
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await run_blocking(pool, [&]() -> Result<int> {
          worker = std::this_thread::get_id();
          return 42;
        });
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, 42);
  EXPECT_NE(worker, std::this_thread::get_id());
  pool->join();
}

TEST(UpdateConfig, ManifestUrlFromTheEnvironment) {
  const std::string builtin(DEFAULT_MANIFEST_URL);
  EXPECT_TRUE(builtin.starts_with("https://"));
  EXPECT_TRUE(builtin.ends_with("/orvane/releases/vivo-server/latest/manifest.json"));
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"http://192.168.1.20:8080/m.json", "http://192.168.1.20:8080/m.json"},
      {"https://example.test/m.json ", "https://example.test/m.json "},
      {"HTTPS://example.test/m.json", builtin},
      {" https://example.test/m.json", builtin},
      {"ftp://example.test/m.json", builtin},
      {"https://example.test/\xff", builtin},
      {std::nullopt, builtin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(manifest_url_from(c.value), c.expected) << c.value.value_or("<unset>");
}

TEST(UpdateConfig, ControlProgramAndLogPaths) {
  EXPECT_EQ(control_program_from(std::filesystem::path("/opt/orvane/bin/orvane-edge-server")),
            "/opt/orvane/bin/orvane-edge-ctl");
  EXPECT_EQ(control_program_from(std::filesystem::path("orvane-edge-server")), "orvane-edge-ctl");
  EXPECT_EQ(control_program_from(std::filesystem::path("/")), "orvane-edge-ctl");
  EXPECT_EQ(control_program_from(std::nullopt), "orvane-edge-ctl");
  EXPECT_TRUE(current_executable().has_value());

  EXPECT_EQ(update_log_path("/srv/data"), "/srv/data/logs/update.log");
  EXPECT_EQ(update_log_path("/srv/data/"), "/srv/data/logs/update.log");
}

TEST(QueueContext, LibreOfficePathFromTheEnvironmentUnchanged) {
  EXPECT_EQ(libreoffice_path_from(std::string()), "");
  EXPECT_EQ(libreoffice_path_from(std::string(" soffice ")), " soffice ");
  EXPECT_EQ(libreoffice_path_from(std::nullopt), std::string(DEFAULT_LIBREOFFICE_PATH));
}

}  // namespace
}  // namespace orvane::runtime
