#include "api/shared_commands.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "api/request_room.hpp"
#include "runtime/async_event.hpp"
#include "runtime/async_semaphore.hpp"

namespace orvane::api {
namespace asio = boost::asio;

using Outcome = SharedCommands::Outcome;

namespace {

// One run and the callers that wait for it.
struct SharedRun {
  // Set once the run has ended, with its outcome, or has been given up
  // before it started (no outcome: its callers ask again).
  runtime::AsyncEvent ended;
  std::optional<Outcome> outcome;  // written before `ended` is set
};

// What tells one command from another: the fields of its spec that change
// what it answers. (A NUL byte cannot stand in an argument or a path.)
std::string command_key(const process::CommandSpec& spec) {
  std::string key = spec.program.string();
  for (const auto& arg : spec.args) key.append(1, '\0').append(arg);
  key.append(1, '\1');
  for (const auto& [name, value] : spec.env) key.append(name).append(1, '=').append(value);
  key.append(1, '\1');
  if (spec.current_dir) key.append(spec.current_dir->string());
  key += fmt::format("\1{}\1{:d}{:d}", spec.timeout.count(), spec.allow_failure, spec.raw_stdout);
  return key;
}

}  // namespace

struct SharedCommands::State {
  explicit State(std::size_t max_running) : places(max_running) {}

  // The run of `key` under way or about to start, or a new one that the
  // caller is to start (true).
  std::pair<std::shared_ptr<SharedRun>, bool> find_or_add(const std::string& key) {
    std::lock_guard lock(mutex);
    auto& run = runs[key];
    if (run) return {run, false};
    run = std::make_shared<SharedRun>();
    return {run, true};
  }

  // No caller joins `run` any more; those that wait take `outcome`, or ask
  // again without one.
  void end(const std::string& key, const std::shared_ptr<SharedRun>& run,
           std::optional<Outcome> outcome) {
    {
      std::lock_guard lock(mutex);
      if (auto found = runs.find(key); found != runs.end() && found->second == run) {
        runs.erase(found);
      }
      run->outcome = std::move(outcome);
    }
    run->ended.set();
  }

  runtime::AsyncSemaphore places;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SharedRun>> runs;
};

namespace {

// A run from its first caller to its end, with the place and the room it
// holds. Gone without an outcome, it ends the run all the same: given up
// before it was under way (its callers ask again), or cut short after (the
// server stops; its callers get an error).
class StartedRun {
 public:
  StartedRun(std::shared_ptr<SharedCommands::State> state, std::string key,
             std::shared_ptr<SharedRun> run, std::string program)
      : state_(std::move(state)),
        key_(std::move(key)),
        run_(std::move(run)),
        program_(std::move(program)) {}
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;
  ~StartedRun() {
    if (ended_) return;
    if (under_way_) {
      finish(Outcome{process::CommandFailure(Error(fmt::format("{} 执行失败", program_)),
                                             process::CommandEnd::killed)});
    } else {
      release();
      state_->end(key_, run_, std::nullopt);
    }
  }

  SharedCommands::State& state() { return *state_; }

  void hold(runtime::AsyncSemaphore::Permit place) { place_.emplace(std::move(place)); }
  void hold(vivo::DescriptorRoom::Hold room) { room_ = std::move(room); }
  void mark_under_way() { under_way_ = true; }

  // Gives the place and the room back and `outcome` to every caller; gives
  // it to this one too.
  Outcome finish(Outcome outcome) {
    ended_ = true;
    release();
    state_->end(key_, run_, outcome);
    return outcome;
  }

 private:
  void release() {
    room_.reset();
    place_.reset();
  }

  std::shared_ptr<SharedCommands::State> state_;  // outlives the place
  std::string key_;
  std::shared_ptr<SharedRun> run_;
  std::string program_;
  std::optional<runtime::AsyncSemaphore::Permit> place_;
  vivo::DescriptorRoom::Hold room_;
  bool under_way_ = false;
  bool ended_ = false;
};

// The task of a run under way.
asio::awaitable<void> run_started(process::CommandRunner runner, process::CommandSpec spec,
                                  std::unique_ptr<StartedRun> started) {
  auto result = co_await runner(std::move(spec));
  started->finish(Outcome{std::move(result)});
}

// A place, as a value that exists before it is taken (what racing it
// against a deadline needs).
asio::awaitable<std::optional<runtime::AsyncSemaphore::Permit>> take_place(
    runtime::AsyncSemaphore& places) {
  co_return co_await places.acquire();
}

// Starts a run as its first caller: a place, then room, then its task. Gives
// the outcome (every caller's) when it could not start.
asio::awaitable<std::optional<Outcome>> start_run(std::unique_ptr<StartedRun> started,
                                                  const process::CommandSpec& spec,
                                                  const process::CommandRunner& runner,
                                                  vivo::DescriptorRoom* room,
                                                  runtime::TaskGroup& tasks) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  runtime::AsyncSemaphore& places = started->state().places;
  if (auto place = places.try_acquire()) {
    started->hold(std::move(*place));
  } else {
    asio::steady_timer deadline(executor, spec.timeout);
    auto first = co_await (take_place(places) || deadline.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
      co_return started->finish(
          Outcome{process::CommandFailure(Error(fmt::format("{} 执行超时", spec.program.string())),
                                          process::CommandEnd::time_limit)});
    }
    started->hold(std::move(*std::get<0>(first)));
  }
  if (room != nullptr) {
    auto held = co_await room->hold(PROGRAM_DESCRIPTORS);
    // A room gives nothing to a caller that goes while it waits: the run is
    // then given up for the others to start, not refused to them.
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (!held) {
      co_return started->finish(
          Outcome{process::CommandFailure(Error(std::string(NO_ROOM_FOR_REQUEST)),
                                          process::CommandEnd::not_started),
                  true});
    }
    started->hold(std::move(*held));
  }
  started->mark_under_way();
  tasks.spawn(asio::make_strand(executor), "shared command",
              run_started(runner, spec, std::move(started)));
  co_return std::nullopt;
}

}  // namespace

SharedCommands::SharedCommands(std::size_t max_running)
    : state_(std::make_shared<State>(max_running)) {}

asio::awaitable<Outcome> SharedCommands::run(process::CommandSpec spec,
                                             process::CommandRunner runner,
                                             vivo::DescriptorRoom* room,
                                             std::shared_ptr<runtime::TaskGroup> tasks) const {
  const std::string key = command_key(spec);
  for (;;) {
    auto [run, first] = state_->find_or_add(key);
    if (first) {
      auto started = std::make_unique<StartedRun>(state_, key, run, spec.program.string());
      auto refused = co_await start_run(std::move(started), spec, runner, room, *tasks);
      if (refused) co_return std::move(*refused);
    }
    co_await run->ended.wait();
    if (run->outcome) co_return *run->outcome;
  }
}

}  // namespace orvane::api
