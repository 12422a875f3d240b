#include "hostile/second_client.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "support/http_client.hpp"

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The time of one request on a new connection; false in `ok` unless it got 200.
double timed_get(unsigned short port, const std::string& request, bool& ok) {
  const auto start = Clock::now();
  try {
    testing::HttpConnection connection(port, ANSWER_TIMEOUT);
    ok = connection.exchange(request).status == 200;
  } catch (const std::exception&) {
    ok = false;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

Latencies ask_on_schedule(unsigned short port, const std::string& device_token,
                          std::chrono::milliseconds duration, std::chrono::milliseconds interval,
                          const std::function<bool()>& stop) {
  const std::string healthz = testing::request_text("GET", "/healthz", {});
  const std::string jobs =
      testing::request_text("GET", "/api/jobs", {{"authorization", "Bearer " + device_token}});
  std::mutex mutex;
  Latencies latencies;
  auto ask = [&](const std::string* request, std::vector<double>* times, int* failed) {
    bool ok = false;
    const double ms = timed_get(port, *request, ok);
    if (stop()) return;
    std::lock_guard lock(mutex);
    times->push_back(ms);
    *failed += ok ? 0 : 1;
  };
  std::vector<std::future<void>> asking;
  const auto end = Clock::now() + duration;
  for (auto next = Clock::now(); next < end && !stop(); next += interval) {
    std::this_thread::sleep_until(next);
    std::erase_if(asking, [](const std::future<void>& f) {
      return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    asking.push_back(std::async(std::launch::async, ask, &healthz, &latencies.healthz_ms,
                                &latencies.healthz_failed));
    asking.push_back(
        std::async(std::launch::async, ask, &jobs, &latencies.jobs_ms, &latencies.jobs_failed));
  }
  for (auto& f : asking) f.wait();
  return latencies;
}

double p99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace orvane::bench
