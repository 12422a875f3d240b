// The clients of the soak test: many threads at once against the server on
// loopback, uploading, listing page by page, reading job details, downloading
// job files and holding event streams open, each answer checked and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"

namespace orvane::soak {

using Clock = std::chrono::steady_clock;

// What a group of clients saw: requests by kind, answers by status, errors by
// kind, stream events by name, and the first few errors in words.
struct Tally {
  std::map<std::string, std::uint64_t> requests;
  std::map<int, std::uint64_t> statuses;
  std::map<std::string, std::uint64_t> errors;
  std::map<std::string, std::uint64_t> events;
  std::vector<std::string> samples;

  void error(const std::string& kind, const std::string& detail);
  void merge(const Tally& other);
  std::uint64_t error_count() const;
};

// One job a client created: its id and the bytes it uploaded.
struct UploadedJob {
  std::string id;
  std::string name;
  std::string content;
};

// The jobs the clients created, shared by all of them. Uploads are paced: by
// a moment of the phase at most that share of the phase's job budget may
// have been asked for, so jobs keep arriving (and printing) over the whole
// phase and the work left when it ends stays bounded.
class JobBook {
 public:
  // A new phase from now until `end`, in which at most `budget` more jobs
  // may be created.
  void start_phase(Clock::time_point end, std::size_t budget);
  // Reserves `count` jobs of the budget when the pace allows it.
  bool reserve(std::size_t count);
  void add(UploadedJob job);
  // A job created so far, chosen at random; none before the first.
  std::optional<UploadedJob> pick(std::mt19937& random) const;
  std::vector<UploadedJob> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<UploadedJob> jobs_;
  Clock::time_point start_{};
  Clock::time_point end_{};
  std::size_t budget_ = 0;
  std::size_t reserved_ = 0;
};

// Where the clients go and as whom: each client takes one of the credential
// header sets (bearer tokens, a pairing cookie, the administrator's cookie).
struct LoadTarget {
  unsigned short port = 0;
  std::vector<testing::Headers> credentials;
  // How long one read of an answer may wait before it counts as a timeout.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
};

// Runs `clients` threads until `end`: `watchers` of them hold event streams
// open (a few seconds each, then a new one), the others send requests, half
// of those on kept-alive connections. Gives what they all saw.
Tally run_load(const LoadTarget& target, JobBook& book, std::size_t clients, std::size_t watchers,
               Clock::time_point end);

// The whole job list, walked page by page with the cursor (`limit` per page),
// every job keyed by id. A page that fails or repeats a job is recorded in
// `tally` and ends the walk.
std::map<std::string, nlohmann::json> list_all_jobs(const LoadTarget& target, Tally& tally,
                                                    int limit = 200);

}  // namespace orvane::soak
