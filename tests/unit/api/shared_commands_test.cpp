// Shared commands with a scripted runner whose commands run until the test
// lets them end: who runs, who shares, how many at once, and what a caller
// that goes or a room that has nothing to give does to the others.
#include "api/shared_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/async_event.hpp"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using process::CommandOutput;
using process::CommandSpec;

constexpr auto PATIENCE = 5s;

// A room that counts what it lends, or has nothing to lend; or one that
// waits until its caller goes and then, as a connection's room does, gives
// nothing.
class CountingRoom final : public vivo::DescriptorRoom {
 public:
  enum class Kind { lends, refuses, waits };
  explicit CountingRoom(Kind kind) : kind_(kind) {}
  asio::awaitable<std::optional<Hold>> hold(std::size_t count) override {
    ++asked;
    if (kind_ == Kind::waits) {
      try {
        co_await never_.wait();
      } catch (const boost::system::system_error&) {
      }
    }
    if (kind_ != Kind::lends) co_return std::nullopt;
    held += count;
    co_return Hold([this, count] { held -= count; });
  }
  std::size_t asked = 0;
  std::size_t held = 0;

 private:
  Kind kind_;
  runtime::AsyncEvent never_;
};

class SharedCommandsTest : public ::testing::Test {
 protected:
  // A caller's spec: lpstat with `argument`, which also names what the
  // scripted command does ("fail" fails).
  static CommandSpec spec(const std::string& argument,
                          std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
    CommandSpec spec;
    spec.program = "/usr/bin/lpstat";
    spec.args = {argument};
    spec.timeout = timeout;
    return spec;
  }

  // Starts a caller; its outcome lands in outcomes[index] once it has one.
  std::size_t call(CommandSpec command, vivo::DescriptorRoom* room = nullptr,
                   asio::cancellation_signal* cancel = nullptr) {
    const std::size_t index = outcomes_.size();
    outcomes_.emplace_back();
    if (cancel != nullptr) {
      asio::co_spawn(io_, caller(this, index, room, std::move(command)),
                     asio::bind_cancellation_slot(cancel->slot(), asio::detached));
    } else {
      asio::co_spawn(io_, caller(this, index, room, std::move(command)), asio::detached);
    }
    return index;
  }

  // Runs the io_context until `done` holds; false when PATIENCE passes first.
  bool run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + PATIENCE;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (io_.stopped()) io_.restart();  // it ran out of work before the last call
      io_.run_one_for(10ms);
    }
    return true;
  }

  // Lets the commands with `argument` end.
  void release(const std::string& argument) { gate(argument).set(); }
  // Lets every command end, those to come too.
  void release_all() {
    open_ = true;
    for (auto& [argument, gate] : gates_) gate->set();
  }

  std::size_t answered() const {
    return static_cast<std::size_t>(
        std::count_if(outcomes_.begin(), outcomes_.end(), [](const auto& o) { return o; }));
  }

  static asio::awaitable<void> caller(SharedCommandsTest* test, std::size_t index,
                                      vivo::DescriptorRoom* room, CommandSpec command) {
    process::CommandRunner runner = [test](CommandSpec s) { return scripted(test, std::move(s)); };
    auto outcome = co_await test->shared_.run(std::move(command), runner, room, test->tasks_);
    test->outcomes_[index].emplace(std::move(outcome));
  }

  static asio::awaitable<process::CommandResult> scripted(SharedCommandsTest* test,
                                                          CommandSpec command) {
    const std::string argument = command.args.at(0);
    ++test->runs_[argument];
    test->most_at_once_ = std::max(test->most_at_once_, ++test->running_);
    test->running_rooms_.push_back(test->room_seen_ ? test->room_seen_->held : 0);
    if (!test->open_) co_await test->gate(argument).wait();
    --test->running_;
    ++test->finished_[argument];
    if (argument == "fail") co_return Error("lpstat: 无法连接到服务器");
    CommandOutput output;
    output.stdout_text = "listing of " + argument;
    output.success = true;
    co_return output;
  }

  runtime::AsyncEvent& gate(const std::string& argument) {
    auto& gate = gates_[argument];
    if (!gate) gate = std::make_unique<runtime::AsyncEvent>();
    return *gate;
  }

  void TearDown() override {
    release_all();
    tasks_->cancel();
    io_.restart();
    io_.run_for(PATIENCE);
  }

  asio::io_context io_;
  SharedCommands shared_{2};
  std::shared_ptr<runtime::TaskGroup> tasks_ = std::make_shared<runtime::TaskGroup>();
  std::map<std::string, std::unique_ptr<runtime::AsyncEvent>> gates_;
  bool open_ = false;
  std::vector<std::optional<SharedCommands::Outcome>> outcomes_;
  std::map<std::string, int> runs_;
  std::map<std::string, int> finished_;
  int running_ = 0;
  int most_at_once_ = 0;
  CountingRoom* room_seen_ = nullptr;
  std::vector<std::size_t> running_rooms_;
};

TEST_F(SharedCommandsTest, CallersOfTheSameCommandTakeTheAnswerOfOneRunItsErrorToo) {
  for (int i = 0; i < 50; ++i) call(spec("-e"));
  for (int i = 0; i < 50; ++i) call(spec("fail"));
  ASSERT_TRUE(run_until([&] { return running_ == 2; }));
  release_all();
  ASSERT_TRUE(run_until([&] { return answered() == 100; }));
  EXPECT_EQ(runs_, (std::map<std::string, int>{{"-e", 1}, {"fail", 1}}));
  for (std::size_t i = 0; i < 100; ++i) {
    const auto& result = outcomes_[i]->result;
    EXPECT_FALSE(outcomes_[i]->no_room);
    if (i < 50) {
      ASSERT_TRUE(result) << i;
      EXPECT_EQ(result->stdout_text, "listing of -e");
    } else {
      ASSERT_FALSE(result) << i;
      EXPECT_EQ(result.error().message(), "lpstat: 无法连接到服务器");
    }
  }
  // A caller that comes once a run has ended gets a run of its own.
  call(spec("-e"));
  ASSERT_TRUE(run_until([&] { return answered() == 101; }));
  EXPECT_EQ(runs_["-e"], 2);
}

TEST_F(SharedCommandsTest, AtMostTheCapRunAtOnceAndAWaitPastTheTimeLimitFailsAsATimeOut) {
  for (int i = 0; i < 6; ++i) call(spec("-p" + std::to_string(i)));
  const std::size_t late = call(spec("late", 50ms));
  ASSERT_TRUE(run_until([&] { return outcomes_[late].has_value(); }));
  ASSERT_FALSE(outcomes_[late]->result);
  EXPECT_EQ(outcomes_[late]->result.error().message(), "/usr/bin/lpstat 执行超时");
  EXPECT_EQ(runs_.count("late"), 0u);
  EXPECT_EQ(running_, 2);
  release_all();
  ASSERT_TRUE(run_until([&] { return answered() == 7; }));
  EXPECT_EQ(most_at_once_, 2);
  EXPECT_EQ(runs_.size(), 6u);
}

TEST_F(SharedCommandsTest, ACallerThatGoesLeavesTheRunToTheOthers) {
  // Both places taken: "-e" and "-p" wait for one, each with two callers.
  call(spec("busy1"));
  call(spec("busy2"));
  asio::cancellation_signal e_starter;
  const std::size_t e_gone = call(spec("-e"), nullptr, &e_starter);
  const std::size_t e_stays = call(spec("-e"));
  asio::cancellation_signal p_starter;
  const std::size_t p_gone = call(spec("-p"), nullptr, &p_starter);
  const std::size_t p_stays = call(spec("-p"));
  ASSERT_TRUE(run_until([&] { return running_ == 2; }));
  // The first "-e" caller goes before its run has started: the other starts it.
  e_starter.emit(asio::cancellation_type::terminal);
  release("busy1");
  ASSERT_TRUE(run_until([&] { return runs_["-p"] == 1; }));
  // The first "-p" caller goes while its run runs: the run goes on.
  p_starter.emit(asio::cancellation_type::terminal);
  release("busy2");
  ASSERT_TRUE(run_until([&] { return runs_["-e"] == 1; }));
  release("-e");
  release("-p");
  ASSERT_TRUE(run_until([&] { return outcomes_[e_stays] && outcomes_[p_stays]; }));
  EXPECT_FALSE(outcomes_[e_gone]);
  EXPECT_FALSE(outcomes_[p_gone]);
  EXPECT_EQ(outcomes_[e_stays]->result->stdout_text, "listing of -e");
  EXPECT_EQ(outcomes_[p_stays]->result->stdout_text, "listing of -p");
  EXPECT_EQ(runs_["-e"], 1);
  EXPECT_EQ(finished_["-p"], 1);  // run to its end, not cut
}

TEST_F(SharedCommandsTest, ARunHoldsRoomWhileItRunsAndWithoutRoomEveryCallerIsTold) {
  CountingRoom lends(CountingRoom::Kind::lends);
  room_seen_ = &lends;
  call(spec("-e"), &lends);
  ASSERT_TRUE(run_until([&] { return running_ == 1; }));
  release("-e");
  ASSERT_TRUE(run_until([&] { return answered() == 1; }));
  EXPECT_EQ(running_rooms_, (std::vector<std::size_t>{10}));
  EXPECT_EQ(lends.held, 0u);

  CountingRoom refuses(CountingRoom::Kind::refuses);
  const std::size_t first = call(spec("-p"), &refuses);
  const std::size_t second = call(spec("-p"), &refuses);
  ASSERT_TRUE(run_until([&] { return answered() == 3; }));
  for (std::size_t i : {first, second}) {
    EXPECT_TRUE(outcomes_[i]->no_room);
    ASSERT_FALSE(outcomes_[i]->result);
    EXPECT_EQ(outcomes_[i]->result.error().message(), "服务器连接数已满，请稍后重试");
  }
  EXPECT_EQ(runs_.count("-p"), 0u);

  // A first caller that goes while its room is still coming leaves the run
  // to the next, in that one's room.
  CountingRoom waits(CountingRoom::Kind::waits);
  asio::cancellation_signal goes;
  const std::size_t gone = call(spec("-l"), &waits, &goes);
  const std::size_t stays = call(spec("-l"), &lends);
  ASSERT_TRUE(run_until([&] { return waits.asked == 1; }));
  goes.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until([&] { return running_ == 1; }));
  EXPECT_EQ(lends.held, 10u);
  release("-l");
  ASSERT_TRUE(run_until([&] { return outcomes_[stays].has_value(); }));
  EXPECT_FALSE(outcomes_[gone]);
  EXPECT_EQ(outcomes_[stays]->result->stdout_text, "listing of -l");
}

}  // namespace
}  // namespace orvane::api
