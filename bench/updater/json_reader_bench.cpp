// The manager module's JSON readers on large inputs, against a plain nlohmann parse of the same
// text: the manifest reader (repeated members refused) on a 200,000-artifact manifest, and the
// installer-event reader on a 2.4 MB line of empty objects. Prints both ratios; a linear reader
// stays within a small constant factor of the plain parse (target <= 3).
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "OrvaneVivoCore/ServiceStatus.hpp"
#include "OrvaneVivoCore/StrictJson.hpp"

namespace {

constexpr std::size_t ARTIFACT_COUNT = 200000;
constexpr std::size_t EVENT_LINE_BYTES = 2400000;

const std::string& manifestText() {
  static const std::string text = [] {
    std::string out =
        R"({"schemaVersion":1,"component":"macos","version":"1.4.0","buildNumber":27,)"
        R"("releasedAt":"2026-12-15T19:30:05Z","artifacts":[)";
    for (std::size_t i = 0; i < ARTIFACT_COUNT; ++i) {
      if (i > 0) out += ',';
      const std::string n = std::to_string(i);
      out += R"({"name":"Orvane-Vivo-1.4.0-)" + n + R"(-macOS-arm64.dmg","size":)" +
             std::to_string(i + 1) +
             R"(,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
             R"("url":"https://releases.example/)" +
             n + R"(.dmg"})";
    }
    out += "]}";
    return out;
  }();
  return text;
}

// [{},{},...] on one line.
const std::string& eventLine() {
  static const std::string text = [] {
    std::string out = "[{}";
    while (out.size() + 4 < EVENT_LINE_BYTES) out += ",{}";
    out += "]";
    return out;
  }();
  return text;
}

void BM_ManifestStrictReader(benchmark::State& state) {
  const std::string& text = manifestText();
  for (auto _ : state) {
    auto parsed = orvane::vivo_core::json::parseStrict(text);
    if (!parsed) state.SkipWithError("the manifest was refused");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestStrictReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManifestPlainParse(benchmark::State& state) {
  const std::string& text = manifestText();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestPlainParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The line is no event, so the reader returns none; it must still read it in linear time.
void BM_EventLineReader(benchmark::State& state) {
  const std::string& text = eventLine();
  for (auto _ : state) {
    auto events = orvane::vivo_core::InstallerEvent::events(text);
    if (!events.empty()) state.SkipWithError("the line was taken for an event");
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_EventLineReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventLinePlainParse(benchmark::State& state) {
  const std::string& text = eventLine();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_EventLinePlainParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's mean real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

void printRatio(const RatioReporter& reporter, const char* what, const std::string& reader,
                const std::string& plain) {
  const double ours = reporter.time(reader + "/real_time");
  const double base = reporter.time(plain + "/real_time");
  if (ours > 0 && base > 0)
    std::printf("%s / plain parse = %.2f (target <= 3)\n", what, ours / base);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The inputs are built, and the heap grown by one plain parse, before any timing starts, so
  // the first benchmark does not pay for the process's first page faults.
  benchmark::DoNotOptimize(nlohmann::json::parse(manifestText()));
  benchmark::DoNotOptimize(nlohmann::json::parse(eventLine()));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printRatio(reporter, "manifest reader, 200,000 artifacts", "BM_ManifestStrictReader",
             "BM_ManifestPlainParse");
  printRatio(reporter, "event reader, 2.4 MB line of empty objects", "BM_EventLineReader",
             "BM_EventLinePlainParse");
  benchmark::Shutdown();
  return 0;
}
