// The second client: a paired device that asks /healthz and the first job-list page on a fixed
// schedule, each request on a new connection as a phone that opens the app would, whether or
// not the answers before have come (a stalled server then shows in every sample it stalls, not
// in one).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvane::bench {

struct Latencies {
  std::vector<double> healthz_ms;
  std::vector<double> jobs_ms;
  // Requests that got no 200 in time (each counted with the time it took, at least the
  // time-out).
  int healthz_failed = 0;
  int jobs_failed = 0;
};

// A request that gets no answer in this time counts as failed with this time.
inline constexpr std::chrono::seconds ANSWER_TIMEOUT{2};

// Asks both every `interval` until `duration` passes or `stop` holds; requests that end after
// `stop` holds are not counted.
Latencies ask_on_schedule(unsigned short port, const std::string& device_token,
                          std::chrono::milliseconds duration, std::chrono::milliseconds interval,
                          const std::function<bool()>& stop);

// The 99th percentile (nearest rank); 0 for no samples.
double p99(std::vector<double> values);

}  // namespace orvane::bench
