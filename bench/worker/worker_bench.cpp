// Time from a job id entering the print queue to the worker's CUPS submission call, for a
// one-page PDF, without CUPS's own work: the CUPS client seam notes the moment of the call and
// answers at once. Beside it, in the same rounds (alternating, so that load from elsewhere hits
// every side), the parts of that path, each alone:
//   the printer listing   lpstat against a private cupsd, as the printer check runs it
//   the page count        the examination program in its confined child, as the worker runs it
//   the program bare      the same program started without its confinement
//   a status change       as the worker writes its first, taking the job (transaction, history
//                         row, the job read back, its event), not waiting for the disk; and the
//                         same change waiting for the disk, as the one before the hand-over and
//                         every other change does
// and the path with the listing answered by the runner seam (the path without lpstat).
//
// The listing runs beside the count, so the path costs the longer of the two programs, its two
// status changes (one waiting for the disk) and a few reads; on a busy machine the two programs
// also slow each other. Goal: at most 1.5 times the longer program alone.
// Usage: worker_bench [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/log.hpp"
#include "common/time.hpp"
#include "cups/printers.hpp"
#include "database/database.hpp"
#include "queue/job_state.hpp"
#include "queue/page_count.hpp"
#include "queue/pdf_examination.hpp"
#include "queue/print_worker.hpp"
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

// How long the benchmark waits for one step before it gives up.
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);

constexpr char ONE_PAGE_PDF[] =
    "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n"
    "xref\n0 4\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
    "0000000115 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n186\n%%EOF\n";

void fail(const std::string& what) {
  std::fprintf(stderr, "worker_bench: %s\n", what.c_str());
  std::exit(1);
}

double millis(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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
    if (!changed_.wait_for(lock, WAIT_LIMIT, [&] { return submitted_at_.has_value(); })) {
      fail("the job did not reach the CUPS submission within 60 s");
    }
    return *std::exchange(submitted_at_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> submitted_at_;
  std::int32_t number_ = 0;
};

// A store, the runtime on one thread, and a worker over `services` whose
// CUPS client is the recording one.
class Setup {
 public:
  explicit Setup(queue::PipelineServices services) : services_(std::move(services)) {
    std::string pattern = (fs::temp_directory_path() / "orvane-worker-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    dir_ = pattern;
    auto opened = database::blocking::open_database(dir_ / "data");
    if (!opened) fail(opened.error().report());
    db_ = opened->db;
    data_dir_ = opened->data_dir;
    pool_ = runtime::make_blocking_pool(4);
    ctx_ = runtime::QueueContext{"/nonexistent/soffice",
                                 db_,
                                 data_dir_,
                                 bus_,
                                 std::make_shared<runtime::AsyncMutex>(),
                                 pool_};
    services_.cups = client_;
    thread_ = std::thread([this] { io_.run(); });
    auto [sender, receiver] = runtime::make_print_queue(io_.get_executor());
    sender_.emplace(std::move(sender));
    asio::co_spawn(io_, queue::run_print_queue(ctx_, std::move(receiver), services_),
                   asio::detached);
    pdf_ = *data_dir_ / "inbox" / "one.pdf";
    std::ofstream(pdf_, std::ios::binary) << ONE_PAGE_PDF;
  }
  ~Setup() {
    sender_.reset();
    work_.reset();
    io_.stop();
    thread_.join();
    pool_->stop();
    pool_->join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // From the job id sent into the queue to the worker's submission call.
  double queue_to_submit() {
    const Uuid id = add_job();
    const auto start = Clock::now();
    if (!sender_->send(id)) fail("the print queue stopped");
    return millis(client_->wait() - start);
  }

  double listing() {
    return run([&]() -> asio::awaitable<void> {
      auto names = co_await cups::list_printer_names(services_.run);
      if (!names) fail("lpstat failed: " + names.error().report());
    });
  }

  double page_count() {
    const queue::PdfExaminer examiner = queue::pdf_examiner(ctx_, services_);
    return run([&]() -> asio::awaitable<void> {
      auto counted = co_await queue::examine_job_page_count(examiner, pdf_);
      if (!counted) fail("the count failed");
    });
  }

  double program_bare() {
    return run([&]() -> asio::awaitable<void> {
      process::CommandSpec spec;
      spec.program = services_.pdf_tool;
      spec.args = {"count", pdf_.string()};
      auto ran = co_await process::run_command(std::move(spec));
      if (!ran) fail("the bare count failed");
    });
  }

  // The job taken, as the worker's first step writes it.
  double status_change(bool durable) {
    const Uuid id = add_job();
    const database::JobStatusChange change{.status = database::JobStatus::converting,
                                           .message = "正在准备打印文件",
                                           .durable = durable};
    return run([&]() -> asio::awaitable<void> {
      auto stored = co_await queue::set_job_status(ctx_, database::StatusWriter::worker_take, id,
                                                   change, queue::NO_STORE_RETRY);
      if (!stored || !*stored) fail("the status change failed");
    });
  }

 private:
  // Runs `task` on the runtime and waits for its end; gives the time it took.
  template <class Task>
  double run(Task task) {
    std::promise<void> done;
    const auto start = Clock::now();
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          co_await task();
          done.set_value();
        },
        asio::detached);
    if (done.get_future().wait_for(WAIT_LIMIT) != std::future_status::ready) {
      fail("a part did not end within 60 s");
    }
    return millis(Clock::now() - start);
  }

  Uuid add_job() {
    const Uuid id = new_uuid_v4();
    const fs::path source = *data_dir_ / "inbox" / (id.to_string() + "-one.pdf");
    std::ofstream(source, std::ios::binary) << ONE_PAGE_PDF;
    const std::string now = format_store_time(now_utc());
    auto lock = database::blocking::lock_database(db_);
    auto done = lock->connection().execute(
        "INSERT INTO jobs (id, original_name, source_path, mime_type, size, printer, media, "
        "sides, fit_to_page, color, copies, submitted_by_kind, submitted_by_name, status, "
        "status_message, created_at, updated_at) VALUES (?1, 'one.pdf', ?2, 'application/pdf', "
        "10, 'Test_Printer', 'A4', 'one-sided', 0, 0, 1, 'unknown', '来源未知', 'queued', "
        "'等待打印', ?3, ?3)",
        {id.to_string(), source.string(), now});
    if (!done) fail(done.error().report());
    return id;
  }

  queue::PipelineServices services_;
  std::shared_ptr<RecordingClient> client_ = std::make_shared<RecordingClient>();
  fs::path dir_;
  fs::path pdf_;
  database::Database db_;
  database::DataDir data_dir_;
  events::EventBus bus_;
  runtime::BlockingPool pool_;
  runtime::QueueContext ctx_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::optional<runtime::PrintQueue> sender_;
  std::thread thread_;
};

queue::PipelineServices services(bool real_listing) {
  queue::PipelineServices services = queue::default_pipeline_services();
  services.pdf_tool = testing::pdf_examine_program();
  if (!real_listing) {
    services.run = [](process::CommandSpec spec) -> asio::awaitable<process::CommandResult> {
      if (spec.program == cups::LPSTAT_PROGRAM) {
        co_return process::CommandOutput{"Test_Printer", "", true};
      }
      co_return co_await process::run_command(std::move(spec));
    };
  }
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  log::set_filter("error");
  testing::PrivateCups cups;
  Setup with_lpstat(services(true));
  Setup without_lpstat(services(false));

  std::vector<double> path, path_no_cups, listing, count, bare, change, durable_change;
  for (int round = 0; round < rounds; ++round) {
    path.push_back(with_lpstat.queue_to_submit());
    listing.push_back(with_lpstat.listing());
    count.push_back(with_lpstat.page_count());
    path_no_cups.push_back(without_lpstat.queue_to_submit());
    bare.push_back(with_lpstat.program_bare());
    change.push_back(with_lpstat.status_change(false));
    durable_change.push_back(with_lpstat.status_change(true));
  }
  const double slower = std::max(median(listing), median(count));
  std::printf(
      "median of %d rounds: queue to submission %.1f ms (%.1f ms with the listing answered by "
      "the seam); the listing (lpstat) %.1f ms; the page count in its confined child %.1f ms, "
      "the program bare %.1f ms; a status change %.2f ms, %.2f ms waiting for the disk\n",
      rounds, median(path), median(path_no_cups), median(listing), median(count), median(bare),
      median(change), median(durable_change));
  std::printf("queue to submission / one listing: %.2f\n", median(path) / median(listing));
  bench::print_figure("queue_to_submit_vs_slower_program", median(path) / slower,
                      bench::Goal::at_most, 1.5);
  return 0;
}
