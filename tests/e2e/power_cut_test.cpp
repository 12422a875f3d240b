// A power cut at the moment CUPS has taken a job, before the worker's next
// change is on the disk: the server program started again on what the disk
// then holds sends no job to CUPS twice and loses none. The worker runs in
// this process against a private cupsd, its store noted at every sync (what
// a power cut leaves); the CUPS client seam marks the moment.
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "cups/cups_jobs.hpp"
#include "database/jobs.hpp"
#include "integration/worker/worker_fixture.hpp"
#include "main/build_app_state.hpp"
#include "support/eventually.hpp"
#include "support/power_cut.hpp"
#include "support/private_cups.hpp"
#include "support/server_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using namespace std::chrono_literals;
using database::JobStatus;
using orvane::testing::PrivateCups;
using orvane::testing::ServerFixture;
using orvane::testing::SyncedFiles;

// The real CUPS client; the power goes the moment it has handed over its
// first job: what the disk then holds is kept.
class PowerCutClient : public RealCupsClient {
 public:
  Result<std::int32_t> submit_job(std::string_view printer, const fs::path& file,
                                  std::string_view title,
                                  const cups::PrintOptions& options) override {
    auto number = RealCupsClient::submit_job(printer, file, title, options);
    const std::lock_guard lock(mutex_);
    if (number && !at_cut_) at_cut_ = orvane::testing::synced_files();
    return number;
  }
  std::optional<SyncedFiles> at_cut() {
    const std::lock_guard lock(mutex_);
    return at_cut_;
  }

 private:
  std::mutex mutex_;
  std::optional<SyncedFiles> at_cut_;
};

class PowerCutTest : public WorkerFixture {
 protected:
  // Before the fixture opens its store.
  PowerCutTest() { orvane::testing::note_synced_files(); }
  static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }
  static std::unique_ptr<PrivateCups> cups_;
};
std::unique_ptr<PrivateCups> PowerCutTest::cups_;

std::multiset<std::string> cups_titles() {
  auto jobs = cups::list_cups_jobs(PrivateCups::QUEUE);
  EXPECT_TRUE(jobs.ok());
  std::multiset<std::string> titles;
  for (const auto& job : jobs.ok() ? *jobs : std::vector<cups::CupsJobEntry>{}) {
    titles.insert(job.title);
  }
  return titles;
}

TEST_F(PowerCutTest, AJobCupsTookIsNotSentAgainAndTheOneBehindItPrintsOnce) {
  auto client = std::make_shared<PowerCutClient>();
  PipelineServices with_cut = services();
  with_cut.cups = client;
  const Uuid taken = add_job({.name = "taken.pdf"});
  const Uuid behind = add_job({.name = "behind.pdf"});  // waits while the first prints
  auto queue = start_worker(with_cut);
  ASSERT_TRUE(queue.send(taken).ok());
  // Handed over and recorded (CUPS may finish it at once).
  ASSERT_TRUE(wait_for(taken, [](const auto& job) {
                return job.request_id.has_value();
              }).request_id.has_value());
  stop_tasks();
  const auto synced = client->at_cut();
  ASSERT_TRUE(synced.has_value());
  orvane::testing::cut_power(*data_dir_, *synced, dir_ / "before-the-cut");

  ServerFixture server(
      {.with_cups = false, .env = {{"CUPS_SERVER", cups_->server()}}, .data_dir = *data_dir_});
  const auto stored = [&](const Uuid& id) {
    auto found = database::blocking::find_job(server.db(), id);
    EXPECT_TRUE(found.ok() && found->has_value());
    return found.ok() && found->has_value() ? **found : database::JobRecord{};
  };
  // Each as far as the server takes it by itself.
  const auto settled = [&] {
    const JobStatus first = stored(taken).status;
    return stored(behind).status == JobStatus::completed && first != JobStatus::queued &&
           first != JobStatus::converting;
  };
  EXPECT_TRUE(orvane::testing::eventually(settled, 60s))
      << database::job_status_text(stored(behind).status) << "\n"
      << server.log();
  // CUPS may print the first one: whether it did is for its owner to see.
  const auto first = stored(taken);
  EXPECT_EQ(first.status, JobStatus::failed) << database::job_status_text(first.status);
  EXPECT_EQ(first.status_message, startup::INTERRUPTED_JOB_MESSAGE);
  EXPECT_EQ(cups_titles(), (std::multiset<std::string>{"behind.pdf", "taken.pdf"}));
}

}  // namespace
}  // namespace orvane::queue::testing
