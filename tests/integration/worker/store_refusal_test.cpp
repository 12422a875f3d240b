// The worker while the store refuses its writes, as on a full disk: it keeps
// the job, asks the store again on the task clock without a word more, and
// once the store takes writes the job prints, fails with its reason, or stays
// as a cancel meanwhile left it. A real SQLite refusal, a private cupsd and
// the real picture tool; seams only to refuse at the moment a step is taken.
#include <atomic>
#include <future>

#include "cups/cups_jobs.hpp"
#include "database/status_door.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/private_cups.hpp"
#include "worker_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using orvane::testing::PrivateCups;
using namespace std::chrono_literals;

// Where the store starts refusing.
enum class Refused {
  // Before the worker takes the job: its first write.
  when_taken,
  // Once CUPS has taken the job: the write of its request id.
  when_handed_to_cups,
  // As the picture tool fails: the write of the failure.
  when_failing,
};

constexpr std::string_view TOOL_COMPLAINT = "图片工具无法读取这张图片";

// The real CUPS client; it has the store refuse writes just after CUPS took
// a job when asked to.
class RefusingClient : public RealCupsClient {
 public:
  explicit RefusingClient(std::function<void()> refuse) : refuse_(std::move(refuse)) {}
  Result<std::int32_t> submit_job(std::string_view printer, const fs::path& file,
                                  std::string_view title,
                                  const cups::PrintOptions& options) override {
    auto number = RealCupsClient::submit_job(printer, file, title, options);
    if (armed_.exchange(false)) refuse_();
    return number;
  }
  void arm() { armed_ = true; }

 private:
  std::function<void()> refuse_;
  std::atomic<bool> armed_{false};
};

class WorkerStoreRefusalTest : public WorkerFixture {
 protected:
  static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }
  static std::unique_ptr<PrivateCups> cups_;

  // Moves the task clock on a second at a time until `done` holds (30 s of
  // real time at most).
  bool run_clock_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      clock_.advance(1s);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  orvane::testing::ManualClock clock_;
};
std::unique_ptr<PrivateCups> WorkerStoreRefusalTest::cups_;

TEST_F(WorkerStoreRefusalTest, TheJobGoesOnOnceTheStoreTakesWritesAgain) {
  struct Case {
    std::string name;
    JobSpec job;
    Refused refused;
    bool cancelled_when_back;
    // The job's status while the store refuses, and at the end.
    database::JobStatus waiting;
    database::JobStatus status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"taken from the queue",
       {.name = "taken.pdf"},
       Refused::when_taken,
       false,
       database::JobStatus::queued,
       database::JobStatus::completed,
       "系统报告打印完成"},
      {"handed to CUPS",
       {.name = "handed.pdf"},
       Refused::when_handed_to_cups,
       false,
       database::JobStatus::converting,
       database::JobStatus::completed,
       "系统报告打印完成"},
      {"failing",
       {.name = "failing.png", .content = make_png()},
       Refused::when_failing,
       false,
       database::JobStatus::converting,
       database::JobStatus::failed,
       std::string(TOOL_COMPLAINT)},
      {"cancelled once the store is back",
       {.name = "cancelled.pdf"},
       Refused::when_taken,
       true,
       database::JobStatus::queued,
       database::JobStatus::cancelled,
       "已取消"},
  };
  for (const auto& c : cases) {
    std::promise<void> refusing;
    const auto refuse = [&] {
      store_refuses_writes(true);
      refusing.set_value();
    };
    auto client = std::make_shared<RefusingClient>(refuse);
    PipelineServices seams = services();
    seams.clock = clock_.clock();
    seams.cups = client;
    const process::CommandRunner real_run = seams.run;
    const fs::path tool = seams.image_tool;
    seams.run = [real_run, tool,
                 refuse](process::CommandSpec spec) -> asio::awaitable<process::CommandResult> {
      if (spec.program != tool) co_return co_await real_run(std::move(spec));
      refuse();
      co_return Error(std::string(TOOL_COMPLAINT));
    };
    if (c.refused == Refused::when_handed_to_cups) client->arm();

    orvane::testing::LogCapture log;
    const Uuid id = add_job(c.job);
    if (c.refused == Refused::when_taken) refuse();
    auto queue = start_worker(seams);
    ASSERT_TRUE(queue.send(id).ok());
    ASSERT_EQ(refusing.get_future().wait_for(20s), std::future_status::ready) << c.name;

    // Two minutes of the task clock with a store that refuses.
    // (Nothing waiting for the store means that nothing will ask it again.)
    for (int second = 0; second < 120; ++second) {
      if (!clock_.settle()) break;
      clock_.advance(1s);
    }
    EXPECT_TRUE(clock_.settled()) << c.name;
    EXPECT_EQ(job(id).status, c.waiting) << c.name;

    store_refuses_writes(false);
    if (c.cancelled_when_back) {
      ASSERT_TRUE(database::blocking::status_door::write_job_status(
                      db_, database::StatusWriter::cancel_before_cups, id,
                      {.status = database::JobStatus::cancelled, .message = "已取消"})
                      .ok());
    }
    // The worker says once that the store refused, and once that it is back.
    const std::string job_id = id.to_string();
    EXPECT_TRUE(run_clock_until([&] {
      return database::is_finished(job(id).status) && log.count({"数据库已恢复", job_id}) > 0;
    })) << c.name;
    const auto done = job(id);
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.status_message, c.message) << c.name;
    EXPECT_EQ(log.count({"数据库暂时无法保存打印任务状态", job_id}), 1u) << c.name;
    EXPECT_EQ(log.count({"数据库已恢复", job_id}), 1u) << c.name;

    // CUPS printed the job once, or never had it.
    // (From a thread of its own: libcups keeps a connection a thread, and
    // this one's may still lead to the scheduler of another suite.)
    const auto held = std::async(std::launch::async, [] {
                        return cups::list_cups_jobs(PrivateCups::QUEUE);
                      }).get();
    ASSERT_TRUE(held.ok()) << c.name << ": " << held.error().message();
    const auto printed = std::count_if(
        held->begin(), held->end(), [&](const auto& entry) { return entry.title == c.job.name; });
    EXPECT_EQ(printed, c.status == database::JobStatus::completed ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace orvane::queue::testing
