#include "queue/store_retry.hpp"

#include "common/log.hpp"
#include "database/jobs.hpp"

namespace orvane::queue {

StoreRetry store_retry(const PipelineServices& services) {
  return StoreRetry{services.clock, services.store_retry};
}

void detail::log_store_refused(const StoreWork& work, const std::string& job, const Error& error) {
  if (job.empty()) {
    log::warn(log::QUEUE, work.refused, {{"error", error.message()}});
  } else {
    log::warn(log::QUEUE, work.refused, {{"job", job}, {"error", error.message()}});
  }
}

void detail::log_store_recovered(const StoreWork& work, const std::string& job,
                                 std::size_t failures) {
  if (job.empty()) {
    log::info(log::QUEUE, work.recovered, {{"failures", std::to_string(failures)}});
  } else {
    log::info(log::QUEUE, work.recovered, {{"job", job}, {"failures", std::to_string(failures)}});
  }
}

boost::asio::awaitable<std::optional<database::JobRecord>> read_job(
    const runtime::QueueContext& ctx, const StoreRetry& retry, const Uuid& id) {
  const std::function<Result<std::optional<database::JobRecord>>()> find = [&] {
    return database::blocking::find_job(ctx.db, id);
  };
  const std::string job = id.to_string();
  co_return co_await until_store_answers(ctx, retry, JOB_READ, job, find);
}

}  // namespace orvane::queue
