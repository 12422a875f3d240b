// The worker and the tracker against a private CUPS scheduler: jobs go from
// "queued" to "completed" with their options in CUPS, wait on a disabled
// queue, end "cancelled" when CUPS cancels them, are followed again after a
// restart, and a cancel while a job converts keeps it from paper.
#include <cups/cups.h>

#include <algorithm>
#include <map>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/app_state.hpp"
#include "cups/cups_jobs.hpp"
#include "cups/request_id.hpp"
#include "database/status_door.hpp"
#include "fixtures/hostile/hostile_documents.hpp"
#include "main/build_app_state.hpp"
#include "queue/background_tasks.hpp"
#include "queue/job_tracking.hpp"
#include "queue/printer_watch.hpp"
#include "support/manual_clock.hpp"
#include "support/private_cups.hpp"
#include "worker_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using orvane::testing::PrivateCups;

// The job's attributes as CUPS keeps them, each as text.
std::map<std::string, std::string> cups_job_attributes(int job_id) {
  // Attributes are keyed by name with their text form as value, so numbers and booleans compare as
  // strings: two copies read as "2", and a set flag as "true".
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = fmt::format("ipp://localhost/jobs/{}", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  const char* all[] = {"all"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                all);
  // cupsDoRequest frees the request itself, so only the response is deleted below. When the
  // request fails the response may be null; the libcups calls here accept that, and the caller
  // gets an empty map.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  std::map<std::string, std::string> attributes;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    // CUPS puts nameless separators between attribute groups, and building a std::string key from
    // a null name would be undefined behaviour.
    if (ippGetName(attr) == nullptr) continue;
    char text[1024];
    // A value longer than the buffer is cut to fit, so compare only short values through this map.
    ippAttributeString(attr, text, sizeof text);
    attributes[ippGetName(attr)] = text;
  }
  ippDelete(response);
  return attributes;
}

// Gives the number part of the stored request id. ASSERT macros need a void function, so a missing
// or unreadable id is recorded with EXPECT and the function goes on to return 0.
int cups_number(const database::JobRecord& job) {
  EXPECT_TRUE(job.request_id.has_value());
  auto parsed = cups::parse_request_id(job.request_id.value_or(""));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? parsed->job_id : 0;
}

// Titles of the CUPS jobs of the test queue (any state) that CUPS printed or holds.
std::vector<cups::CupsJobEntry> cups_jobs() {
  // A failed listing marks the test as failed and yields an empty list, so callers can loop over
  // the result without checking it.
  auto jobs = cups::list_cups_jobs(PrivateCups::QUEUE);
  EXPECT_TRUE(jobs.ok());
  return jobs.ok() ? *jobs : std::vector<cups::CupsJobEntry>{};
}

// One scheduler serves the whole suite, while WorkerFixture builds a new store, pool and runtime
// for each test. Jobs of earlier tests can therefore still be listed in CUPS, and tests must find
// theirs by title or request id.
class WorkerCupsTest : public WorkerFixture {
 protected:
  static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }
  void TearDown() override {
    // Several tests disable the shared queue, and a failed ASSERT can leave a test before it
    // enables the queue again. Enabling it here keeps the next test's jobs from being held.
    cups_->tool("/usr/sbin/cupsenable", PrivateCups::QUEUE);
    WorkerFixture::TearDown();
  }
  static std::unique_ptr<PrivateCups> cups_;
};
std::unique_ptr<PrivateCups> WorkerCupsTest::cups_;

TEST_F(WorkerCupsTest, PdfAndPictureJobsReachCupsWithTheirOptionsAndComplete) {
  // Every option differs from the JobSpec defaults, so an option lost on the way to CUPS shows up
  // below. The picture job keeps the defaults except for its name and content.
  const Uuid pdf = add_job({.name = "report.pdf",
                            .content = make_pdf(2),
                            .media = "A5",
                            .sides = "two-sided-long-edge",
                            .fit_to_page = true,
                            .color = true,
                            .copies = 2});
  const Uuid png = add_job({.name = "photo.PNG", .content = make_png(), .media = "A4"});
  auto queue = start_worker(services());
  ASSERT_TRUE(queue.send(pdf).ok());
  ASSERT_TRUE(queue.send(png).ok());

  // The wait returns the last record it read even when its 30 s run out, which is why the status
  // is asserted afterwards, with the message as explanation.
  const auto printed_pdf = wait_for_status(pdf, "completed");
  const auto printed_png = wait_for_status(png, "completed");
  ASSERT_EQ(printed_pdf.status, database::JobStatus::completed) << printed_pdf.status_message;
  ASSERT_EQ(printed_png.status, database::JobStatus::completed) << printed_png.status_message;

  // A PDF is printed from its inbox file; a picture from its conversion.
  EXPECT_EQ(printed_pdf.prepared_path, printed_pdf.source_path);
  EXPECT_EQ(printed_png.prepared_path, prepared_folder(png) / "print-ready.pdf");
  EXPECT_TRUE(fs::is_regular_file(prepared_folder(png) / "print-ready.pdf"));
  EXPECT_EQ(printed_pdf.page_count, 2u);
  // Total pages count the copies: 2 pages times 2 copies gives 4, while page_count stays at 2.
  EXPECT_EQ(printed_pdf.total_pages, 4u);
  EXPECT_EQ(printed_png.page_count, 1u);
  EXPECT_EQ(printed_pdf.status_message, "系统报告打印完成");

  for (const Uuid& id : {pdf, png}) {
    const auto rows = history(id);
    // Guards the fixed indexes below. Only the first three rows and the last one are pinned,
    // because tracking may add rows between submission and completion.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "converting/正在准备打印文件");
    EXPECT_EQ(rows[1], "converting/正在发送到系统打印队列");
    EXPECT_EQ(rows[2], "submitted/已进入系统打印队列");
    EXPECT_EQ(rows.back(), "completed/系统报告打印完成");
    // The store can already say "completed" while the matching event is still on its way to the
    // collector, so this waits for the events separately.
    const auto statuses = job_event_statuses_once(
        id, [](const auto& seen) { return !seen.empty() && seen.back() == "completed"; });
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.front(), "converting");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "submitted"), statuses.end());
    EXPECT_EQ(statuses.back(), "completed");
  }

  // The map is not const because operator[] is used on it; an attribute that CUPS does not hold
  // reads as "" and fails the comparison.
  auto attributes = cups_job_attributes(cups_number(printed_pdf));
  EXPECT_EQ(attributes["copies"], "2");
  EXPECT_EQ(attributes["media"], "A5");
  EXPECT_EQ(attributes["sides"], "two-sided-long-edge");
  EXPECT_EQ(attributes["ColorModel"], "RGB");
  EXPECT_EQ(attributes["fit-to-page"], "true");
  EXPECT_EQ(attributes["job-name"], "report.pdf");
  attributes = cups_job_attributes(cups_number(printed_png));
  EXPECT_EQ(attributes["copies"], "1");
  // The color flag chooses the ColorModel value: true gave "RGB" for the PDF, and the default
  // false gives "Gray" here.
  EXPECT_EQ(attributes["ColorModel"], "Gray");
  // Checked with count because the option must be left out entirely, not sent as "false".
  EXPECT_EQ(attributes.count("fit-to-page"), 0u);
}

// Some mail and download programs append bytes after a PDF's end. Its count
// reads the PDF up to its last "%%EOF" line, and CUPS gets that part (its
// filters cannot read the whole file either); the upload stays as it came.
TEST_F(WorkerCupsTest, APdfWithBytesAfterItsEndPrintsThePartUpToItsEnd) {
  // The two documents differ only in the second argument, so `whole` is the exact content expected
  // in the prepared file and `sent` the content expected in the untouched upload.
  const std::string whole = orvane::testing::hostile::pdf_with_appended_tail(74, 0);
  const std::string sent = orvane::testing::hostile::pdf_with_appended_tail(74, 4096);
  const Uuid id = add_job({.name = "邮件附件.pdf", .content = sent});
  auto queue = start_worker(services());
  ASSERT_TRUE(queue.send(id).ok());

  const auto printed = wait_for_status(id, "completed");
  ASSERT_EQ(printed.status, database::JobStatus::completed) << printed.status_message;
  EXPECT_EQ(printed.page_count, 74u);
  // Must be an ASSERT: prepared_path is optional and is dereferenced below. Unlike an ordinary
  // PDF, which prints from its inbox file, this one gets a prepared copy.
  ASSERT_EQ(printed.prepared_path, prepared_folder(id) / "print-ready.pdf");
  const auto bytes_of = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(bytes_of(*printed.prepared_path), whole);
  EXPECT_EQ(bytes_of(printed.source_path), sent);
}

TEST_F(WorkerCupsTest, JobWaitsOnADisabledQueueAndCompletesOnceItIsEnabled) {
  // Disabled before the worker starts; otherwise the job could print before its waiting state is
  // seen.
  ASSERT_EQ(cups_->tool("/usr/sbin/cupsdisable", PrivateCups::QUEUE), 0);
  const Uuid id = add_job({});
  auto queue = start_worker(services());
  ASSERT_TRUE(queue.send(id).ok());

  // Waits for the message, not the status: the job is already "submitted" with the message
  // "已进入系统打印队列" before tracking reports that it waits.
  const auto waiting =
      wait_for(id, [](const auto& job) { return job.status_message == "等待打印机处理"; });
  ASSERT_EQ(waiting.status, database::JobStatus::submitted) << waiting.status_message;
  ASSERT_EQ(cups_->tool("/usr/sbin/cupsenable", PrivateCups::QUEUE), 0);
  const auto done = wait_for_status(id, "completed");
  EXPECT_EQ(done.status, database::JobStatus::completed) << done.status_message;
  const auto rows = history(id);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "submitted/等待打印机处理"), rows.end());
}

TEST_F(WorkerCupsTest, JobCancelledInCupsEndsCancelled) {
  // A disabled queue holds the job, so it cannot complete before the cancel command reaches it.
  ASSERT_EQ(cups_->tool("/usr/sbin/cupsdisable", PrivateCups::QUEUE), 0);
  const Uuid id = add_job({});
  auto queue = start_worker(services());
  ASSERT_TRUE(queue.send(id).ok());
  const auto submitted = wait_for_status(id, "submitted");
  // The request id is dereferenced for the cancel command, so the test has to stop here when it is
  // missing.
  ASSERT_TRUE(submitted.request_id.has_value()) << submitted.status_message;

  ASSERT_EQ(cups_->tool("/usr/bin/cancel", *submitted.request_id), 0);
  const auto done = wait_for_status(id, "cancelled");
  EXPECT_EQ(done.status, database::JobStatus::cancelled);
  // This text marks a cancel found in CUPS; the tests that cancel through the store write "已取消"
  // instead.
  EXPECT_EQ(done.status_message, "系统打印任务已取消");
}

TEST_F(WorkerCupsTest, CancelWhileConvertingKeepsTheJobFromCupsAndTheWorkerGoesOn) {
  // The picture tool starts a second late, so the cancel lands mid-conversion
  // (the tool itself is confined: a stand-in could not start the real one).
  auto slow = services();
  // The capture copies the original runner before the assignment replaces it, so the wrapper calls
  // the real one and not itself. The spec is taken by value so that it lives in the coroutine
  // across the delay.
  slow.run = [run = slow.run](
                 process::CommandSpec spec) -> boost::asio::awaitable<process::CommandResult> {
    // Only the picture tool is delayed; other programs, such as the PDF examination, start at
    // once.
    if (spec.program == ORVANE_IMAGE_TOOL) {
      // An awaited timer suspends just this coroutine, whereas a sleep would block one of the two
      // runtime threads.
      boost::asio::steady_timer delay(co_await boost::asio::this_coro::executor,
                                      std::chrono::seconds(1));
      co_await delay.async_wait(boost::asio::use_awaitable);
    }
    co_return co_await run(std::move(spec));
  };

  const Uuid cancelled = add_job({.name = "cancel-me.png", .content = make_png()});
  const Uuid next = add_job({.name = "next.pdf"});
  auto queue = start_worker(slow);
  ASSERT_TRUE(queue.send(cancelled).ok());
  ASSERT_TRUE(queue.send(next).ok());

  // The status is polled every 50 ms, well inside the one-second delay, so the cancel below is
  // written while the picture is still being converted.
  ASSERT_EQ(wait_for_status(cancelled, "converting").status, database::JobStatus::converting);
  // What the cancel operation does to a job that CUPS does not hold yet.
  ASSERT_TRUE(database::blocking::status_door::write_job_status(
                  db_, database::StatusWriter::cancel_before_cups, cancelled,
                  {.status = database::JobStatus::cancelled, .message = "已取消"})
                  .ok());

  // The second job was sent after the cancelled one, so its completion shows that the worker got
  // past the cancel.
  EXPECT_EQ(wait_for_status(next, "completed").status, database::JobStatus::completed);
  const auto kept = job(cancelled);
  EXPECT_EQ(kept.status, database::JobStatus::cancelled);
  EXPECT_EQ(kept.status_message, "已取消");
  // A request id is stored for jobs that reached CUPS, so its absence and the title search below
  // check the same thing from both sides.
  EXPECT_FALSE(kept.request_id.has_value());
  for (const auto& entry : cups_jobs()) EXPECT_NE(entry.title, "cancel-me.png");
}

// Cancels the store's job just as CUPS receives it.
class CancellingClient : public RealCupsClient {
 public:
  // Takes its own database handle and the one job id to cancel; whichever job is submitted through
  // this client, that id is the one cancelled.
  CancellingClient(database::Database db, Uuid id) : db_(std::move(db)), id_(id) {}
  Result<std::int32_t> submit_job(std::string_view printer, const fs::path& file,
                                  std::string_view title,
                                  const cups::PrintOptions& options) override {
    // Written before the real submission, so CUPS accepts a job whose record is already cancelled
    // and the pipeline learns of the cancel only afterwards.
    auto cancelled = database::blocking::status_door::write_job_status(
        db_, database::StatusWriter::cancel_before_cups, id_,
        {.status = database::JobStatus::cancelled, .message = "已取消"});
    EXPECT_TRUE(cancelled.ok());
    return RealCupsClient::submit_job(printer, file, title, options);
  }

 private:
  database::Database db_;
  Uuid id_;
};

TEST_F(WorkerCupsTest, CancelDuringSubmissionWithdrawsTheCupsJob) {
  // Keeps the job from printing in the moment between its submission and its withdrawal.
  ASSERT_EQ(cups_->tool("/usr/sbin/cupsdisable", PrivateCups::QUEUE), 0);
  const Uuid id = add_job({.name = "late-cancel.pdf"});
  const Uuid next = add_job({.name = "after.pdf"});
  auto racing = services();
  racing.cups = std::make_shared<CancellingClient>(db_, id);
  auto queue = start_worker(racing);
  ASSERT_TRUE(queue.send(id).ok());

  // The CUPS job is withdrawn; the store keeps the user's cancel.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The store says "cancelled" even before CUPS has the job, so its status cannot show the
  // withdrawal. The CUPS job list is polled instead, every 100 ms for up to 20 s.
  std::optional<cups::CupsJobEntry> withdrawn;
  while (!withdrawn && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : cups_jobs()) {
      if (entry.title == "late-cancel.pdf" &&
          entry.state.kind == cups::CupsJobState::Kind::canceled) {
        withdrawn = entry;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(withdrawn.has_value());
  const auto kept = job(id);
  EXPECT_EQ(kept.status, database::JobStatus::cancelled);
  // The submission succeeded in CUPS, yet its request id must not be written to the cancelled
  // record.
  EXPECT_FALSE(kept.request_id.has_value());
  EXPECT_EQ(history(id).back(), "cancelled/已取消");
  (void)next;
}

TEST_F(WorkerCupsTest, SubmittedJobIsTrackedAgainByTheNextApplicationState) {
  ASSERT_EQ(cups_->tool("/usr/sbin/cupsdisable", PrivateCups::QUEUE), 0);
  const Uuid id = add_job({});
  {
    // The first run: the job reaches CUPS, then that run's tasks are gone.
    asio::io_context first;
    // The copy shares the store and bus with ctx_, but gets its own pool and task group, so ending
    // this run leaves the fixture's own untouched.
    runtime::QueueContext first_ctx = ctx_;
    first_ctx.blocking_pool = runtime::make_blocking_pool(2);
    first_ctx.tasks = std::make_shared<runtime::TaskGroup>();  // ends with this run
    auto [sender, receiver] = runtime::make_print_queue(first.get_executor());
    asio::co_spawn(first, run_print_queue(first_ctx, std::move(receiver), services()),
                   asio::detached);
    ASSERT_TRUE(sender.send(id).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (job(id).status != database::JobStatus::submitted &&
           std::chrono::steady_clock::now() < deadline) {
      // No other thread runs this io_context. The pipeline advances only inside these 50 ms slices
      // and stands still once the loop ends.
      first.run_for(std::chrono::milliseconds(50));
    }
    // Lets blocking work that has already begun finish before the status is checked and the run is
    // torn down.
    first_ctx.blocking_pool->join();
    ASSERT_EQ(job(id).status, database::JobStatus::submitted);
  }
  // Enabled only after the first run has ended, so that run cannot be the one that records the
  // completion.
  ASSERT_EQ(cups_->tool("/usr/sbin/cupsenable", PrivateCups::QUEUE), 0);

  // The next start builds its state with the pipeline's tasks.
  auto built = startup::build_app_state(io_.get_executor(), db_, data_dir_, runtime::ServerConfig{},
                                        services(), pipeline_background_tasks());
  ASSERT_TRUE(built.ok()) << built.error().report();
  // Handing the state to the fixture makes TearDown stop its tasks and shut it down. No id is sent
  // to a queue here: the new state has to find the submitted job in the store.
  state_ = *built;
  const auto done = wait_for_status(id, "completed");
  EXPECT_EQ(done.status, database::JobStatus::completed) << done.status_message;
  EXPECT_EQ(history(id).back(), "completed/系统报告打印完成");
}

TEST_F(WorkerCupsTest, DisablingTheQueuePublishesAPrinterEventAtTheNextPass) {
  constexpr auto PERIOD = std::chrono::seconds(4);
  orvane::testing::ManualClock clock;
  // Spawned into tasks_ so that TearDown cancels the watch, which otherwise keeps making passes.
  tasks_.spawn(
      asio::make_strand(io_), "printer watch",
      watch_printers(
          db_, bus_, pool_,
          {.period = PERIOD, .run = process::default_command_runner(), .clock = clock.clock()}));
  ASSERT_TRUE(clock.settle());
  auto events = delivered_printer_events();
  // The first pass has nothing to compare with and publishes the printers once.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0]["printers"].size(), 1u);
  EXPECT_EQ(events[0]["printers"][0]["name"], "Test_Printer");
  EXPECT_EQ(events[0]["printers"][0]["online"], true);

  ASSERT_EQ(cups_->tool("/usr/sbin/cupsdisable", PrivateCups::QUEUE), 0);
  // Time moves only by hand: one full period makes the next pass due without a real wait of 4 s.
  clock.advance(PERIOD);
  ASSERT_TRUE(clock.settle());
  events = delivered_printer_events();
  // The collector keeps all events since the start, so the new one is at index 1 beside the first.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["printers"][0]["state"], "stopped");
  EXPECT_EQ(events[1]["printers"][0]["online"], false);
  // Searching backwards from position 0 can match only at the start, so this checks that "at" is
  // the first key of the published text.
  EXPECT_EQ(dump_json(events[1]).rfind("{\"at\":", 0), 0u);

  clock.advance(PERIOD);  // nothing changes: nothing more
  ASSERT_TRUE(clock.settle());
  EXPECT_EQ(delivered_printer_events().size(), 2u);
}

}  // namespace
}  // namespace orvane::queue::testing
