// Time from a job id entering the print queue to the worker's CUPS
// submission call, for a one-page PDF, without CUPS's own work: the CUPS
// client seam notes the moment of the call and answers at once.
//
//   QueueToSubmit/lpstat   the printer check runs lpstat against a private cupsd
//   QueueToSubmit/no_cups  the printer check answered by the runner seam too
//   Reference/lpstat       one printer listing alone, the largest fixed cost
// Goal: queue-to-submit with the real listing at most 1.5 times one listing alone, that is the
// worker's own steps (store, page count, events) cost at most half of what lpstat does.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/log.hpp"
#include "common/time.hpp"
#include "cups/printers.hpp"
#include "database/database.hpp"
#include "queue/print_worker.hpp"
#include "report/collecting_reporter.hpp"
#include "report/figure.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"
#include "support/own_programs.hpp"
#include "support/private_cups.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr char ONE_PAGE_PDF[] =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n"
    "xref\n0 4\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
    "0000000115 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n186\n%%EOF\n";

// Notes when the worker calls it; every job is "completed" at once.
class RecordingClient : public cups::CupsClient {
 public:
  Result<std::int32_t> submit_job(std::string_view, const fs::path&, std::string_view,
                                  const cups::PrintOptions&) override {
    const auto at = Clock::now();
    std::lock_guard lock(mutex_);
    submitted_at_ = at;
    changed_.notify_all();
    return ++number_;
  }
  Result<cups::CupsJobStatus> query_job_state(std::string_view, std::int32_t) override {
    return cups::CupsJobStatus{{cups::CupsJobState::Kind::completed, 0}, 1};
  }
  Result<bool> printer_exists(std::string_view) override { return true; }
  Clock::time_point wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return submitted_at_.has_value(); });
    return *std::exchange(submitted_at_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> submitted_at_;
  std::int32_t number_ = 0;
};

struct Setup {
  Setup() {
    std::string pattern = (fs::temp_directory_path() / "orvane-worker-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    auto opened = database::blocking::open_database(dir / "data");
    if (!opened) throw std::runtime_error(opened.error().report());
    db = opened->db;
    data_dir = opened->data_dir;
    pool = runtime::make_blocking_pool(4);
    ctx = runtime::QueueContext{
        "/nonexistent/soffice", db, data_dir, bus, std::make_shared<runtime::AsyncMutex>(), pool};
    thread = std::thread([this] { io.run(); });
  }
  ~Setup() {
    work.reset();
    io.stop();
    thread.join();
    pool->stop();
    pool->join();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  Uuid add_job(int n) {
    const Uuid id = new_uuid_v4();
    const fs::path source = *data_dir / "inbox" / (id.to_string() + "-one.pdf");
    std::ofstream(source, std::ios::binary) << ONE_PAGE_PDF;
    const std::string now = format_store_time(now_utc());
    auto lock = database::blocking::lock_database(db);
    auto done = lock->connection().execute(
        "INSERT INTO jobs (id, original_name, source_path, mime_type, size, printer, media, "
        "sides, fit_to_page, color, copies, submitted_by_kind, submitted_by_name, status, "
        "status_message, created_at, updated_at) VALUES (?1, ?2, ?3, 'application/pdf', 10, "
        "'Test_Printer', 'A4', 'one-sided', 0, 0, 1, 'unknown', '来源未知', 'queued', '等待打印', "
        "?4, ?4)",
        {id.to_string(), "one-" + std::to_string(n) + ".pdf", source.string(), now});
    if (!done) throw std::runtime_error(done.error().report());
    return id;
  }

  fs::path dir;
  database::Database db;
  database::DataDir data_dir;
  events::EventBus bus;
  runtime::BlockingPool pool;
  runtime::QueueContext ctx;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread;
};

testing::PrivateCups& private_cups() {
  static testing::PrivateCups cups;
  return cups;
}

void QueueToSubmit(benchmark::State& state, bool real_listing) {
  private_cups();
  log::set_filter("error");
  Setup setup;
  auto client = std::make_shared<RecordingClient>();
  queue::PipelineServices services = queue::default_pipeline_services();
  services.cups = client;
  services.pdf_tool = testing::pdf_examine_program();
  if (!real_listing) {
    services.run = [](process::CommandSpec spec) -> asio::awaitable<process::CommandResult> {
      if (spec.program == cups::LPSTAT_PROGRAM) {
        co_return process::CommandOutput{"Test_Printer", "", true};
      }
      co_return co_await process::run_command(std::move(spec));
    };
  }
  auto [sender, receiver] = runtime::make_print_queue(setup.io.get_executor());
  asio::co_spawn(setup.io, queue::run_print_queue(setup.ctx, std::move(receiver), services),
                 asio::detached);
  int n = 0;
  for (auto _ : state) {
    const Uuid id = setup.add_job(++n);
    const auto start = Clock::now();
    if (!sender.send(id)) state.SkipWithError("queue stopped");
    const auto submitted = client->wait();
    state.SetIterationTime(std::chrono::duration<double>(submitted - start).count());
  }
}

void Reference(benchmark::State& state) {
  private_cups();
  asio::io_context io;
  for (auto _ : state) {
    std::optional<Result<std::vector<std::string>>> names;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          names.emplace(co_await cups::list_printer_names(process::default_command_runner()));
        },
        asio::detached);
    io.restart();
    io.run();
    if (!names || !*names) state.SkipWithError("lpstat failed");
  }
}

BENCHMARK_CAPTURE(QueueToSubmit, lpstat, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueueToSubmit, no_cups, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Reference)->Name("Reference/lpstat")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double queued = reporter.time("QueueToSubmit/lpstat/manual_time");
  const double listing = reporter.time("Reference/lpstat");
  if (queued > 0 && listing > 0) {
    bench::print_figure("queue_to_submit_vs_lpstat", queued / listing, bench::Goal::at_most, 1.5);
  }
  benchmark::Shutdown();
  return 0;
}
