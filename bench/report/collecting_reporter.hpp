// A Google Benchmark console reporter that keeps each run's figures for the FIGURE lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace orvane::bench {

// A console reporter that also keeps every run's real time per iteration (in the run's own
// time unit) and its counters, by run name ("BM_Name/arg/real_time").
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) {
        counters_[run.benchmark_name() + ":" + name] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time per iteration of `run`, or 0 when it did not run.
  double time(const std::string& run) const {
    auto it = times_.find(run);
    return it == times_.end() ? 0.0 : it->second;
  }
  // A counter of `run`, or 0 when there is none.
  double counter(const std::string& run, const std::string& name) const {
    auto it = counters_.find(run + ":" + name);
    return it == counters_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> counters_;
};

}  // namespace orvane::bench
