// The print-queue worker against real parts: a store in a temporary folder,
// the runtime on two threads with the blocking pool, the event bus with one
// listening receiver, and small PDF and PNG files made here.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "api/app_state.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "cups/cups_client.hpp"
#include "database/database.hpp"
#include "database/job_events.hpp"
#include "database/jobs.hpp"
#include "events/event_bus.hpp"
#include "queue/file_names.hpp"
#include "queue/pipeline_services.hpp"
#include "queue/print_worker.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/print_queue.hpp"
#include "runtime/queue_context.hpp"
#include "runtime/task_group.hpp"
#include "support/own_programs.hpp"
#include "support/sample_documents.hpp"

namespace orvane::queue::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using orvane::testing::make_pdf;

// The whole content of a file ("" when it cannot be read).
inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using orvane::testing::make_png;

// The real CUPS client, for a test that does something around a submission:
// it overrides submit_job and calls this one's.
class RealCupsClient : public cups::CupsClient {
 public:
  Result<std::int32_t> submit_job(std::string_view printer, const fs::path& file,
                                  std::string_view title,
                                  const cups::PrintOptions& options) override {
    return real_->submit_job(printer, file, title, options);
  }
  Result<cups::CupsJobStatus> query_job_state(std::string_view printer,
                                              std::int32_t job_id) override {
    return real_->query_job_state(printer, job_id);
  }
  Result<bool> printer_exists(std::string_view printer) override {
    return real_->printer_exists(printer);
  }

 private:
  std::shared_ptr<cups::CupsClient> real_ = cups::libcups_client();
};

struct JobSpec {
  std::string name = "doc.pdf";
  std::string content = make_pdf();
  std::string printer = "Test_Printer";
  std::string media = "A4";
  std::string sides = "one-sided";
  bool fit_to_page = false;
  bool color = false;
  int copies = 1;
  std::string status = "queued";
};

class WorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-worker-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto opened = database::blocking::open_database(dir_ / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().report();
    db_ = opened->db;
    data_dir_ = opened->data_dir;
    pool_ = runtime::make_blocking_pool(4);
    ctx_ = runtime::QueueContext{"/nonexistent/soffice",
                                 db_,
                                 data_dir_,
                                 bus_,
                                 std::make_shared<runtime::AsyncMutex>(),
                                 pool_};
    listen_to_bus();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    stop_tasks();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    if (state_) state_->shutdown();
    state_.reset();
    pool_->join();
    db_ = database::Database();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The real services, with the picture tool and the PDF examination program
  // of this build and short polls.
  static PipelineServices services() {
    PipelineServices services = default_pipeline_services();
    services.image_tool = ORVANE_IMAGE_TOOL;
    services.pdf_tool = orvane::testing::pdf_examine_program();
    services.tracking.poll_interval = std::chrono::milliseconds(200);
    return services;
  }

  Uuid add_job(const JobSpec& spec) {
    const Uuid id = new_uuid_v4();
    // Stored as an upload stores it: the name cut to the file system's limit.
    const fs::path source =
        *data_dir_ / "inbox" / fit_file_name_bytes(id.to_string() + "-" + spec.name);
    std::ofstream(source, std::ios::binary) << spec.content;
    const std::string now = format_store_time(now_utc());
    auto lock = database::blocking::lock_database(db_);
    EXPECT_TRUE(lock.ok());
    auto done = lock->connection().execute(
        "INSERT INTO jobs (id, original_name, source_path, mime_type, size, printer, media, "
        "sides, fit_to_page, color, copies, submitted_by_kind, submitted_by_name, status, "
        "status_message, created_at, updated_at) VALUES (?1, ?2, ?3, 'application/octet-stream', "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10, 'unknown', '来源未知', ?11, '等待打印', ?12, ?12)",
        {id.to_string(), spec.name, source.string(), static_cast<std::int64_t>(spec.content.size()),
         spec.printer, spec.media, spec.sides, spec.fit_to_page ? 1 : 0, spec.color ? 1 : 0,
         spec.copies, spec.status, now});
    EXPECT_TRUE(done.ok()) << done.error().report();
    return id;
  }

  // Makes the store refuse every write, as a full disk does, or take them
  // again: a real refusal of SQLite ("attempt to write a readonly database")
  // on the connection that the pipeline shares with the test.
  void store_refuses_writes(bool refuses) {
    auto lock = database::blocking::lock_database(db_);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(lock->connection()
                    .exec_batch(refuses ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF")
                    .ok());
  }

  // Starts run_print_queue over `services`; the returned queue feeds it.
  runtime::PrintQueue start_worker(PipelineServices services) {
    auto [sender, receiver] = runtime::make_print_queue(io_.get_executor());
    tasks_.spawn(asio::make_strand(io_), "print queue",
                 run_print_queue(ctx_, std::move(receiver), std::move(services)));
    return sender;
  }

  // Cancels the tasks that the test started, the tracking tasks and those of
  // the application state, and waits (10 s at most) until they have ended.
  void stop_tasks() {
    auto stopped = std::make_shared<std::promise<void>>();
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          co_await runtime::stop_tasks(tasks_);
          co_await runtime::stop_tasks(*ctx_.tasks);
          if (state_) co_await state_->stop_tasks();
        },
        [stopped](std::exception_ptr) { stopped->set_value(); });
    EXPECT_EQ(stopped->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  database::JobRecord job(const Uuid& id) {
    auto found = database::blocking::find_job(db_, id);
    EXPECT_TRUE(found.ok() && found->has_value());
    return found.ok() && found->has_value() ? **found : database::JobRecord{};
  }

  // Waits until the job satisfies `done` (30 s at most).
  database::JobRecord wait_for(const Uuid& id,
                               const std::function<bool(const database::JobRecord&)>& done,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto current = job(id);
      if (done(current) || std::chrono::steady_clock::now() > deadline) return current;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  database::JobRecord wait_for_status(const Uuid& id, std::string_view status) {
    return wait_for(
        id, [&](const auto& job) { return database::job_status_text(job.status) == status; });
  }

  // "status/message" of each history row.
  std::vector<std::string> history(const Uuid& id) {
    std::vector<std::string> rows;
    auto events = database::blocking::list_job_events(db_, id);
    EXPECT_TRUE(events.ok());
    if (events.ok()) {
      for (const auto& event : *events)
        rows.push_back(std::string(database::job_status_text(event.status)) + "/" + event.message);
    }
    return rows;
  }

  // Statuses of the "job" events published for the job, in order.
  std::vector<std::string> job_event_statuses(const Uuid& id) {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> statuses;
    for (const auto& [kind, data] : events_) {
      if (kind != "job") continue;
      auto json = Json::parse(data);
      if (json.value("id", "") == id.to_string()) statuses.push_back(json.value("status", ""));
    }
    return statuses;
  }

  // The statuses once `done` holds for them: events reach the collector from
  // another thread after the change they announce is stored. Gives what there
  // is after 10 s.
  std::vector<std::string> job_event_statuses_once(
      const Uuid& id, const std::function<bool(const std::vector<std::string>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto statuses = job_event_statuses(id);
    while (!done(statuses) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      statuses = job_event_statuses(id);
    }
    return statuses;
  }

  std::vector<Json> printer_events() {
    std::lock_guard lock(events_mutex_);
    std::vector<Json> out;
    for (const auto& [kind, data] : events_) {
      if (kind == "printer") out.push_back(Json::parse(data));
    }
    return out;
  }

  // The printer events, once the bus has delivered all that was published
  // before this call (a marker published now arrives after them).
  std::vector<Json> delivered_printer_events() {
    const std::string marker = new_uuid_v4().to_string();
    events::publish_event(bus_, "test-marker", Json{{"marker", marker}});
    const auto seen = [&] {
      std::lock_guard lock(events_mutex_);
      return std::any_of(events_.begin(), events_.end(), [&](const auto& event) {
        return event.first == "test-marker" && event.second.find(marker) != std::string::npos;
      });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return printer_events();
  }

  // The job's PDF in "prepared/<id>".
  fs::path prepared_folder(const Uuid& id) const {
    return *data_dir_ / "prepared" / id.to_string();
  }

  fs::path dir_;
  database::Database db_;
  database::DataDir data_dir_;
  events::EventBus bus_;
  runtime::BlockingPool pool_;
  runtime::QueueContext ctx_;
  asio::io_context io_;
  // The tasks that a test starts; stopped before the runtime.
  runtime::TaskGroup tasks_;
  // An application state built by a test; shut down after the runtime.
  std::shared_ptr<api::AppState> state_;

 private:
  void listen_to_bus() {
    asio::co_spawn(
        io_,
        [this, receiver = bus_.subscribe()]() mutable -> asio::awaitable<void> {
          for (;;) {
            auto got = co_await receiver.receive();
            if (auto* event = std::get_if<events::ServerEvent>(&got)) {
              std::lock_guard lock(events_mutex_);
              events_.emplace_back(event->name, *event->data);
            } else if (std::holds_alternative<events::BusClosed>(got)) {
              co_return;
            }
          }
        },
        asio::detached);
  }

  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace orvane::queue::testing
