// A bounded soak of the real server over loopback: 200 clients at once
// upload small PDFs and pictures, list jobs page by page, read job details,
// download job files and hold event streams open, while the jobs print on a
// private cupsd. Afterwards: no error answer, no growth of resident memory
// or open descriptors once the load has ended, and every job accounted for
// (listed once, completed, one CUPS job each, no stray file).
//
// The load runs for ORVANE_SOAK_SECONDS (default 20): a warm-up fifth (at
// least 5 s), then the rest. After each, the jobs finish and the server
// settles (no client connection, no program running, its descriptors the
// same for a second) before its figures are taken, so that the two are
// compared at rest: a figure taken while work is still under way would
// measure timing, not growth. The job count is bounded by the duration, so a
// slow machine does less work, not a different test.
#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/jobs.hpp"
#include "e2e/soak_load.hpp"
#include "support/open_files.hpp"
#include "support/process_status.hpp"
#include "support/server_fixture.hpp"

namespace orvane::soak {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t CLIENTS = 200;
constexpr std::size_t WATCHERS = 40;
// Jobs per second of load, and never more than the private cupsd keeps
// (its default limit is 500 jobs, finished ones included).
constexpr double JOBS_PER_SECOND = 1.0;
constexpr std::size_t MAX_JOBS = 450;
// Resident memory may exceed the warm-up figure by this much once the load
// has ended: what fills up only under the longer load and then stays (libcups
// keeps a connection with its buffers for every thread that used it, the
// event bus keeps its last 256 messages, SQLite its page cache, the
// allocators their per-thread caches). Measured: 24 to 34 MiB in the
// sanitizer build whether the load lasted 20 or 90 seconds; 2 to 6 MiB in an
// optimised build over 2 to 3 minutes, a creep that stops with
// MALLOC_ARENA_MAX=2 (glibc's per-thread arenas). A leak grows with the
// length of the load.
constexpr std::uint64_t RSS_MARGIN_KIB = 48 * 1024;
// Descriptors other than the scheduler connections may differ from the
// figure settled after the warm-up by this many once the server has settled
// again. A leak of one per request or per job is far beyond it.
constexpr std::size_t FD_MARGIN = 2;
// The server counts as settled once its descriptors have stayed the same
// for this long with no client connection and no program running.
constexpr auto SETTLED_FOR = 1s;
constexpr auto SETTLE_TIMEOUT = 30s;

std::chrono::seconds soak_seconds() {
  const char* text = std::getenv("ORVANE_SOAK_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds >= 10 ? seconds : 20);
}

// The sanitizer build keeps freed blocks in a quarantine (256 MiB by default)
// before reusing them, which resident memory would show as growth; a small
// one keeps the figure close to the live heap and still catches late uses.
std::map<std::string, std::string> server_env() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr ? inherited : "";
  if (!options.empty()) options += ":";
  return {{"ASAN_OPTIONS", options + "quarantine_size_mb=16"}};
}

// The server's resident memory and descriptors. Descriptors are counted in
// groups: TCP sockets on the server's port (the listener and the clients'
// connections), connections to the scheduler (libcups keeps one per thread
// that used it), and everything else; among the rest, sockets that no TCP
// table lists (a connection its client has reset, which the server has not
// closed yet) and the programs the server runs.
struct Figures {
  std::uint64_t rss_kib = 0;
  std::size_t threads = 0;
  std::size_t fds = 0;
  std::size_t http_sockets = 0;
  std::size_t cups_sockets = 0;
  std::size_t unlisted_sockets = 0;
  std::size_t children = 0;  // programs the server is running (one pidfd each)
  // What the other descriptors refer to, without the numbers of sockets and
  // pipes ("socket", "pipe", "anon_inode:[eventfd]", a file's path).
  std::multiset<std::string> others;
  std::size_t other_fds() const { return others.size(); }
};

// Socket inode to (local port, remote port), from the process's TCP tables.
std::map<std::string, std::pair<unsigned, unsigned>> tcp_ports(pid_t pid) {
  std::map<std::string, std::pair<unsigned, unsigned>> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fmt::format("/proc/{}/net/{}", pid, table));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto port_of = [](const std::string& address) {
        return static_cast<unsigned>(
            std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
      };
      if (!inode.empty()) ports[inode] = {port_of(local), port_of(remote)};
    }
  }
  return ports;
}

// "socket:[1234]" and "pipe:[1234]" without their numbers; other targets as they are.
std::string descriptor_kind(const std::string& target) {
  for (const char* kind : {"socket", "pipe"}) {
    if (target.starts_with(std::string(kind) + ":[")) return kind;
  }
  return target;
}

Figures read_figures(pid_t pid, unsigned server_port, unsigned cups_port) {
  Figures figures;
  figures.rss_kib = testing::process_status_value(pid, "VmRSS");
  figures.threads = testing::process_status_value(pid, "Threads");
  const auto ports = tcp_ports(pid);
  for (const std::string& target : testing::open_descriptors(pid)) {
    ++figures.fds;
    if (target == "anon_inode:[pidfd]") ++figures.children;
    if (target.starts_with("socket:[")) {
      const auto found = ports.find(target.substr(8, target.size() - 9));
      if (found != ports.end() && found->second.first == server_port) {
        ++figures.http_sockets;
        continue;
      }
      if (found != ports.end() && found->second.second == cups_port) {
        ++figures.cups_sockets;
        continue;
      }
      if (found == ports.end()) ++figures.unlisted_sockets;
    }
    figures.others.insert(descriptor_kind(target));
  }
  return figures;
}

std::string describe(const Figures& f) {
  return fmt::format(
      "RSS {:.1f} MiB, {} fds ({} on the HTTP port, {} to cupsd, {} other), {} threads",
      static_cast<double>(f.rss_kib) / 1024.0, f.fds, f.http_sockets, f.cups_sockets, f.other_fds(),
      f.threads);
}

// How the other descriptors changed from `from` to `to`, by kind:
// "/dev/null +3, pipe -1".
std::string other_descriptors_change(const Figures& from, const Figures& to) {
  std::map<std::string, long> change;
  for (const auto& kind : to.others) ++change[kind];
  for (const auto& kind : from.others) --change[kind];
  std::vector<std::string> words;
  for (const auto& [kind, count] : change) {
    if (count != 0) words.push_back(fmt::format("{} {:+}", kind, count));
  }
  return fmt::format("{}", fmt::join(words, ", "));
}

bool is_final(const std::string& status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

// Waits until every job the clients made is listed in a final state; gives
// the last listing.
std::map<std::string, json> wait_for_jobs(const LoadTarget& target, const JobBook& book,
                                          Tally& tally, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto made = book.all();
  for (;;) {
    auto listed = list_all_jobs(target, tally);
    const bool settled = std::all_of(made.begin(), made.end(), [&](const UploadedJob& job) {
      const auto found = listed.find(job.id);
      return found != listed.end() && is_final(found->second.value("status", ""));
    });
    if (settled || Clock::now() > deadline) return listed;
    std::this_thread::sleep_for(250ms);
  }
}

// Waits until the server has settled: it holds no connection of a client
// (an event stream whose client left ends at its next write, a heartbeat at
// the latest; a connection that its client reset ends once its thread gets
// to it), runs no program (the printer watch starts lpstat every few seconds,
// with a pidfd and two pipes while it runs), and its descriptors have stayed
// the same for SETTLED_FOR. Gives the figures then, or the last ones when it
// does not settle in time (a leak of sockets, say).
Figures wait_until_settled(pid_t pid, unsigned server_port, unsigned cups_port) {
  const auto deadline = Clock::now() + SETTLE_TIMEOUT;
  std::optional<Figures> steady;
  Clock::time_point steady_since;
  for (;;) {
    Figures figures = read_figures(pid, server_port, cups_port);
    const auto now = Clock::now();
    const bool quiet =
        figures.http_sockets <= 1 && figures.unlisted_sockets == 0 && figures.children == 0;
    if (!quiet || !steady || steady->fds != figures.fds || steady->others != figures.others) {
      steady.reset();
      if (quiet) steady = figures;
      steady_since = now;
    } else if (now - steady_since >= SETTLED_FOR) {
      return figures;
    }
    if (now > deadline) return figures;
    std::this_thread::sleep_for(100ms);
  }
}

void print_tally(const Tally& tally) {
  fmt::print("requests:");
  for (const auto& [kind, n] : tally.requests) fmt::print(" {} {}", kind, n);
  fmt::print("\nanswers by status:");
  for (const auto& [status, n] : tally.statuses) fmt::print(" {}: {}", status, n);
  fmt::print("\nstream events:");
  for (const auto& [name, n] : tally.events) fmt::print(" {} {}", name, n);
  fmt::print("\nerrors: {}", tally.error_count());
  for (const auto& [kind, n] : tally.errors) fmt::print(" | {}: {}", kind, n);
  fmt::print("\n");
  for (const auto& sample : tally.samples) fmt::print("  {}\n", sample);
}

// The scheduler's jobs on the test queue: number to state.
std::map<int, ipp_jstate_t> cups_jobs(const testing::PrivateCups& cups) {
  std::map<int, ipp_jstate_t> states;
  http_t* http = httpConnect2("127.0.0.1", cups.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              10000, nullptr);
  if (http == nullptr) return states;
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(http, &jobs, testing::PrivateCups::QUEUE, 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < count; ++i) states[jobs[i].id] = jobs[i].state;
  if (count > 0) cupsFreeJobs(count, jobs);
  httpClose(http);
  return states;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every job listed once and completed, printed as one CUPS job of its own,
// its files where the store says and no other file in the data folder.
void check_jobs(const testing::ServerFixture& server, const std::vector<UploadedJob>& made,
                const std::map<std::string, json>& listed) {
  std::set<std::string> ids;
  for (const auto& job : made) EXPECT_TRUE(ids.insert(job.id).second) << "id twice: " << job.id;
  EXPECT_EQ(listed.size(), made.size());

  std::set<int> cups_numbers;
  std::size_t completed = 0;
  for (const auto& job : made) {
    const auto found = listed.find(job.id);
    if (found == listed.end()) {
      ADD_FAILURE() << "job missing from the list: " << job.id;
      continue;
    }
    const json& entry = found->second;
    if (entry.value("status", "") == "completed") ++completed;
    EXPECT_EQ(entry.value("status", ""), "completed") << entry.dump();
    if (!entry.contains("requestId") || !entry["requestId"].is_string()) continue;
    const std::string request_id = entry["requestId"].get<std::string>();
    EXPECT_TRUE(cups_numbers.insert(std::stoi(request_id.substr(request_id.rfind('-') + 1))).second)
        << "CUPS job shared: " << request_id;
  }
  fmt::print("jobs: {} created, {} listed, {} completed\n", made.size(), listed.size(), completed);

  const auto printed = cups_jobs(*server.cups());
  EXPECT_EQ(printed.size(), made.size()) << "CUPS jobs on the queue";
  for (int number : cups_numbers) {
    const auto found = printed.find(number);
    ASSERT_NE(found, printed.end()) << "CUPS job " << number;
    EXPECT_EQ(found->second, IPP_JSTATE_COMPLETED) << "CUPS job " << number;
  }

  const fs::path data = server.data_dir();
  std::set<std::string> sources;
  for (const auto& job : made) {
    auto record = database::blocking::find_job(server.db(), *parse_uuid(job.id));
    ASSERT_TRUE(record && *record) << job.id;
    const auto& stored = **record;
    EXPECT_EQ(stored.source_path.parent_path(), data / "inbox") << job.id;
    EXPECT_TRUE(fs::is_regular_file(stored.source_path)) << stored.source_path;
    sources.insert(stored.source_path.filename().string());
    // A PDF prints from its upload; a picture from its converted copy.
    if (stored.prepared_path && *stored.prepared_path != stored.source_path) {
      EXPECT_EQ(*stored.prepared_path, data / "prepared" / job.id / "print-ready.pdf");
      EXPECT_TRUE(fs::is_regular_file(*stored.prepared_path)) << *stored.prepared_path;
    }
  }
  EXPECT_EQ(names_in(data / "inbox"), sources) << "files in inbox";
  for (const auto& name : names_in(data / "prepared")) {
    EXPECT_TRUE(ids.contains(name)) << "stray entry in prepared: " << name;
    if (ids.contains(name)) {
      EXPECT_EQ(names_in(data / "prepared" / name), std::set<std::string>{"print-ready.pdf"})
          << name;
    }
  }
  EXPECT_TRUE(names_in(data / "tmp").empty()) << "files in tmp";
}

TEST(Soak, ManyClientsAtOnceLeaveNoErrorLeakOrLostJob) {
  // 200 clients, their kept connections and event streams, and the server's
  // own (it inherits this limit) need more than the usual 1024 descriptors.
  testing::raise_own_open_files_limit(8192);
  const auto started = Clock::now();
  const auto total = soak_seconds();
  const auto warm_up = std::max<std::chrono::seconds>(5s, total / 5);
  const auto main_load = total - warm_up;
  const auto job_budget = std::min<std::size_t>(
      MAX_JOBS, static_cast<std::size_t>(JOBS_PER_SECOND * static_cast<double>(total.count())));
  const auto warm_up_jobs = job_budget * static_cast<std::size_t>(warm_up.count()) /
                            static_cast<std::size_t>(total.count());

  testing::ServerFixture server({.auto_print = true, .env = server_env()});
  const unsigned cups_port = server.cups()->port();
  LoadTarget target;
  target.port = server.port();
  target.credentials.push_back({testing::ServerFixture::bearer(server.device())});
  target.credentials.push_back({testing::ServerFixture::bearer(server.add_device("手机 A"))});
  target.credentials.push_back({testing::ServerFixture::pair_cookie(server.add_device("平板 B"))});
  target.credentials.push_back({testing::ServerFixture::admin_cookie(server.admin())});
  // A credential keeps at most four event streams and four transfers at once: the clients share
  // enough devices that each holds at most four (the watchers at most three streams each, so
  // that a stream opened again before the server saw its last one go replaces none).
  while (target.credentials.size() < std::max((WATCHERS + 2) / 3, (CLIENTS + 3) / 4)) {
    const std::string name = fmt::format("手机 {}", target.credentials.size());
    target.credentials.push_back({testing::ServerFixture::bearer(server.add_device(name))});
  }

  const Figures before = wait_until_settled(server.pid(), server.port(), cups_port);
  fmt::print("load: {} clients ({} event streams), {} s warm-up + {} s, at most {} jobs\n", CLIENTS,
             WATCHERS, warm_up.count(), main_load.count(), job_budget);
  fmt::print("before:  {}\n", describe(before));

  // The server's resident memory every second, for the summary.
  std::vector<std::uint64_t> rss_series;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      rss_series.push_back(testing::process_status_value(server.pid(), "VmRSS"));
      std::this_thread::sleep_for(1s);
    }
  });

  JobBook book;
  Tally tally;
  Tally settling;
  const auto run_phase = [&](std::chrono::seconds length, std::size_t jobs) {
    const auto start = Clock::now();
    const auto end = start + length;
    const auto seconds = [&] {
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    book.start_phase(end, jobs);
    tally.merge(run_load(target, book, CLIENTS, WATCHERS, end));
    const double loaded = seconds();
    // Bounded by the job count, not by how fast this machine prints.
    wait_for_jobs(target, book, settling, 60s + std::chrono::seconds(book.all().size()));
    const double settled = seconds();
    const Figures figures = wait_until_settled(server.pid(), server.port(), cups_port);
    fmt::print("phase: load {:.1f} s, jobs settled at {:.1f} s, server settled at {:.1f} s\n",
               loaded, settled, seconds());
    return figures;
  };

  const Figures warm = run_phase(warm_up, warm_up_jobs);
  fmt::print("warm-up: {}\n", describe(warm));
  const Figures after = run_phase(main_load, job_budget - warm_up_jobs);
  fmt::print("after:   {}\n", describe(after));
  sampling = false;
  sampler.join();
  fmt::print("RSS MiB every 5 s:");
  for (std::size_t i = 0; i < rss_series.size(); i += 5) {
    fmt::print(" {:.0f}", static_cast<double>(rss_series[i]) / 1024.0);
  }
  fmt::print("\n");

  print_tally(tally);
  EXPECT_EQ(tally.error_count(), 0u);
  EXPECT_EQ(settling.error_count(), 0u) << "errors while waiting for the jobs";
  EXPECT_GT(tally.events["job"], 0u) << "the event streams carried job changes";

  const auto made = book.all();
  check_jobs(server, made, list_all_jobs(target, settling));

  EXPECT_LE(after.rss_kib, warm.rss_kib + RSS_MARGIN_KIB) << "resident memory grew";
  EXPECT_EQ(after.http_sockets, 1u) << "connections left open";
  EXPECT_LE(after.cups_sockets, after.threads) << "libcups keeps one connection per thread";
  EXPECT_EQ(after.unlisted_sockets, 0u) << "connections reset by their client left open";
  EXPECT_LE(after.other_fds(), warm.other_fds() + FD_MARGIN)
      << "descriptors grew; " << other_descriptors_change(warm, after);

  // A clean stop; the sanitizer build also reports leaks at exit, which
  // would make the status non-zero.
  EXPECT_EQ(server.stop(std::chrono::seconds(60)), 0) << server.log().substr(0, 4000);
  fmt::print("duration: {:.1f} s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

}  // namespace
}  // namespace orvane::soak
