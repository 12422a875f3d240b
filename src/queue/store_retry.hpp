// Store work that the pipeline must not lose: a job's status that the
// worker, the tracking or the start-up could not store, and the reads they
// need to move a job on. A store that refuses (a full disk, a store error)
// is asked again after a pause that grows up to a bound, on the task clock,
// until it answers; the job meanwhile stays where it was, in the hands of the
// task that holds it, and nothing is left "queued" or "printing" for ever.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/records.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/queue_context.hpp"
#include "runtime/task_clock.hpp"

namespace orvane::queue {

// The pauses of the services, on their clock.
struct StoreRetry {
  runtime::TaskClock clock;
  StoreRetryTimes times;
};

StoreRetry store_retry(const PipelineServices& services);

// What one kind of store work says in the log: a WARN at its first failure
// (never again while the store keeps refusing), an INFO once it succeeds
// after failing.
struct StoreWork {
  std::string_view refused;
  std::string_view recovered;
};

inline constexpr StoreWork STATUS_WRITE{"数据库暂时无法保存打印任务状态，稍后重试",
                                        "数据库已恢复，打印任务继续处理"};
inline constexpr StoreWork JOB_READ{"数据库暂时无法读取打印任务，稍后重试",
                                    "数据库已恢复，打印任务继续处理"};

namespace detail {
// `job` is left out of the line when empty.
void log_store_refused(const StoreWork& work, const std::string& job, const Error& error);
void log_store_recovered(const StoreWork& work, const std::string& job, std::size_t failures);
}  // namespace detail

// Runs `attempt` on the blocking pool until it succeeds and gives its value.
// After a failure it waits on the clock: the first pause, then each one twice
// the last, up to the longest. Ends otherwise only by the task's cancellation.
template <class T>
boost::asio::awaitable<T> until_store_answers(const runtime::QueueContext& ctx,
                                              const StoreRetry& retry, const StoreWork& work,
                                              const std::string& job,
                                              const std::function<Result<T>()>& attempt) {
  auto pause = retry.times.first_pause;
  std::size_t failures = 0;
  for (;;) {
    Result<T> done = co_await runtime::run_blocking(ctx.blocking_pool, attempt);
    if (done) {
      if (failures > 0) detail::log_store_recovered(work, job, failures);
      co_return std::move(*done);
    }
    if (failures == 0) detail::log_store_refused(work, job, done.error());
    ++failures;
    co_await retry.clock.wait_until(retry.clock.now() + pause);
    pause = std::min(pause * 2, retry.times.longest_pause);
  }
}

// The job as stored, read until the store answers; none when it is gone.
boost::asio::awaitable<std::optional<database::JobRecord>> read_job(
    const runtime::QueueContext& ctx, const StoreRetry& retry, const Uuid& id);

}  // namespace orvane::queue
