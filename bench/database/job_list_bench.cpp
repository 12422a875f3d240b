// Paging through the job list on stores of 1,000 and 100,000 jobs: the first
// page, a page after a cursor in the middle of the list, and a page of one
// status. Prints the time ratio 100k/1k of each query (a page read through
// the indexes costs about the same whatever the store's size) and the query
// plans.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/database.hpp"
#include "database/jobs.hpp"
#include "database/records.hpp"
#include "report/figure.hpp"

namespace {

using namespace orvane;
using namespace orvane::database;

constexpr std::size_t PAGE = 50;
// Dealt out in turn by job number, so three of every eight jobs are completed: 375 of 1,000 and
// 37,500 of 100,000. The status pages depend on this share to fill a page in the small store too.
constexpr const char* STATUSES[] = {"completed", "completed", "completed", "failed",
                                    "cancelled", "ready",     "queued",    "printing"};

struct Store {
  std::filesystem::path dir;
  Database db;
  JobCursor middle;  // the job in the middle of the newest-first list
  ~Store() {
    // Lets go of the database before its directory is removed. The error code keeps a failed
    // removal from throwing out of the destructor.
    db = Database();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Builds a store of `n` jobs, one created per second, in one transaction.
std::unique_ptr<Store> build_store(std::size_t n) {
  // Declared first, so destroyed last: when a later step throws, the statement, transaction and
  // lock are gone before the store removes its directory.
  auto store = std::make_unique<Store>();
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
  store->dir = ::mkdtemp(pattern.data());
  auto opened = blocking::open_database(store->dir);
  if (!opened) throw std::runtime_error(opened.error().report());
  store->db = opened->db;

  auto lock = blocking::lock_database(store->db);
  auto tx = Transaction::begin(**lock);
  auto insert = (*lock)->prepare(fmt::format(
      "INSERT INTO jobs (id, original_name, source_path, mime_type, size, printer, media, sides, "
      "fit_to_page, color, copies, submitted_by_kind, submitted_by_name, status, "
      "status_message, created_at, updated_at) VALUES (?1, ?2, ?3, 'application/pdf', 1000, "
      "'Office_Laser', 'A4', 'one-sided', 1, 0, 1, 'unknown', '来源未知', ?4, '', ?5, ?5)"));
  if (!tx || !insert) throw std::runtime_error("cannot prepare the store");
  // A fixed start gives every job its own second: job 0 is at 00:00:00 and job 99,999 at 03:46:39
  // the next day. Creation order is therefore the list's order reversed.
  const Timestamp start = *parse_rfc3339("2020-01-01T00:00:00Z");
  for (std::size_t i = 0; i < n; ++i) {
    const auto id = new_uuid_v4().to_string();
    const auto created = format_store_time(start + std::chrono::seconds(i));
    // Five values for ?1 to ?5; the last fills both created_at and updated_at.
    if (!insert->bind_all({id, "doc.pdf", "/data/inbox/" + id + ".pdf",
                           STATUSES[i % std::size(STATUSES)], created}) ||
        !insert->execute()) {
      throw std::runtime_error("insert failed");
    }
    insert->reset();
    // With 1,000 jobs this is job 500, created at 00:08:20. The 500 jobs before it lie past the
    // cursor, 189 of them completed, so both cursor queries can still fill a page.
    if (i == n / 2) store->middle = JobCursor{start + std::chrono::seconds(i), *parse_uuid(id)};
  }
  // Replaces the prepared statement with an error value, so that it is gone before the commit.
  insert = Error("done");
  if (!tx->commit()) throw std::runtime_error("commit failed");
  return store;
}

// Builds a store on first use and keeps it until the program exits, since the library may call a
// benchmark function several times to settle its iteration count. If building throws, the entry
// stays null and the next call tries again.
Store& store_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Store>> stores;
  auto& store = stores[n];
  if (!store) store = build_store(n);
  return *store;
}

// Times only the query: the store is looked up before the loop starts. Each read asks for 51 rows
// and counts anything less as an error, so a query that finds too little cannot pass as a fast
// one.
void run_list(benchmark::State& state, const std::optional<JobCursor>& cursor,
              const std::optional<JobStatus>& status, Store& store) {
  for (auto _ : state) {
    auto jobs = blocking::list_job_records(store.db, PAGE + 1, cursor, status);
    if (!jobs || jobs->size() != PAGE + 1) state.SkipWithError("short page");
    benchmark::DoNotOptimize(jobs);
  }
}

void BM_FirstPage(benchmark::State& state) {
  run_list(state, std::nullopt, std::nullopt, store_of(state.range(0)));
}
void BM_CursorPage(benchmark::State& state) {
  Store& store = store_of(state.range(0));
  run_list(state, store.middle, std::nullopt, store);
}
void BM_StatusPage(benchmark::State& state) {
  run_list(state, std::nullopt, JobStatus::completed, store_of(state.range(0)));
}
// Combines both filters: completed jobs older than the middle one.
void BM_StatusCursorPage(benchmark::State& state) {
  Store& store = store_of(state.range(0));
  run_list(state, store.middle, JobStatus::completed, store);
}

BENCHMARK(BM_FirstPage)->Arg(1000)->Arg(100000);
BENCHMARK(BM_CursorPage)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StatusPage)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StatusCursorPage)->Arg(1000)->Arg(100000);

// Keeps the time per iteration of every run, by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Names carry the argument, as in "BM_FirstPage/1000", and aggregates add a suffix such as
    // "_median". Repeated runs share one name, so the last of them stays; `main` therefore looks
    // for the median first.
    for (const auto& run : runs) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

// Judges the plans of four statements written out here, not taken from `list_job_records`: a
// change to that function's SQL does not show up in them. In the cursor forms, id breaks ties
// between jobs created at the same time.
void print_plans(std::size_t n) {
  Store& store = store_of(n);
  const std::string select = fmt::format("SELECT {} FROM jobs", JOB_COLUMNS);
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"first page", select + " ORDER BY created_at DESC, id DESC LIMIT ?1"},
      {"cursor", select + " WHERE created_at < ?1 OR (created_at = ?1 AND id < ?2) ORDER BY "
                          "created_at DESC, id DESC LIMIT ?3"},
      {"status", select + " WHERE status = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2"},
      {"status+cursor", select + " WHERE status = ?1 AND (created_at < ?2 OR (created_at = ?2 "
                                 "AND id < ?3)) ORDER BY created_at DESC, id DESC LIMIT ?4"},
  };
  auto lock = blocking::lock_database(store.db);
  std::printf("\nQuery plans (%zu jobs):\n", n);
  for (const auto& [name, sql] : queries) {
    // EXPLAIN QUERY PLAN describes the query without running it, so the parameters stay unbound.
    // Column 3 is the readable detail of each step.
    auto stmt = (*lock)->prepare("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (stmt && *stmt->step()) plan += fmt::format("  | {}\n", stmt->column_bytes(3));
    // An index alone is not enough: a plan that finds rows through one but then sorts them all
    // still reads more as the store grows.
    const bool indexed = plan.find("USING INDEX jobs_") != std::string::npos;
    const bool full_sort = plan.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos;
    std::printf("%s: %s\n%s", name.c_str(),
                indexed && !full_sort ? "uses the index" : "DOES NOT USE THE INDEX", plan.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto start = std::chrono::steady_clock::now();
  // Both stores are built before any benchmark runs, which keeps the building out of the
  // measurements and lets it be timed on its own.
  store_of(1000);
  store_of(100000);
  std::printf("Built stores of 1,000 and 100,000 jobs in %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nRatio 100k/1k (target <= 1.5):\n");
  const std::pair<const char*, const char*> figures[] = {
      {"BM_FirstPage", "first_page_100k_vs_1k"},
      {"BM_CursorPage", "cursor_page_100k_vs_1k"},
      {"BM_StatusPage", "status_page_100k_vs_1k"},
      {"BM_StatusCursorPage", "status_cursor_page_100k_vs_1k"}};
  for (const auto& [name, figure] : figures) {
    // The median when the runs were repeated, else the single run.
    auto find = [&](std::size_t n) {
      auto it = collector.ns.find(fmt::format("{}/{}_median", name, n));
      return it != collector.ns.end() ? it : collector.ns.find(fmt::format("{}/{}", name, n));
    };
    const auto small = find(1000);
    const auto large = find(100000);
    // A benchmark left out by a command-line filter has no times, so its ratio is skipped.
    if (small == collector.ns.end() || large == collector.ns.end()) continue;
    // Both times share a unit, which cancels out: 60 against 50 gives 1.20, within the target.
    std::printf("  %-20s %.2f\n", name, large->second / small->second);
    bench::print_figure(figure, large->second / small->second, bench::Goal::at_most, 1.5);
  }
  print_plans(1000);
  print_plans(100000);
  benchmark::Shutdown();
  return 0;
}
