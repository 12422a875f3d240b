#include "api/app_state.hpp"

namespace orvane::api {

boost::asio::awaitable<void> AppState::stop_tasks() { co_await runtime::stop_tasks(*tasks); }

void AppState::shutdown() {
  // Work already on the pool finishes; nothing new arrives once the runtime
  // has stopped. Stopping the pool instead would strand queued work whose
  // handlers hold the pool itself, and it would never be freed.
  if (blocking_pool) blocking_pool->join();
}

Status enqueue_print_job(const AppState& state, const Uuid& job_id) {
  return state.queue.send(job_id);
}

}  // namespace orvane::api
