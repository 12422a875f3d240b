// The real server killed with SIGKILL at each stage of a job and started
// again on the same data folder and the same private cupsd: every job ends in
// a consistent state, none is printed twice, no file is left that no job
// owns, no converter of the killed server lives on, and the store is intact.
#include <unistd.h>

#include <cups/cups.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/job_events.hpp"
#include "database/job_status.hpp"
#include "database/jobs.hpp"
#include "fixtures/office/office_documents.hpp"
#include "process/platform.hpp"
#include "queue/work_folders.hpp"
#include "support/eventually.hpp"
#include "support/process_status.hpp"
#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using database::JobRecord;
using database::JobStatus;
using namespace std::chrono_literals;

constexpr std::string_view INTERRUPTED = "服务处理任务时中断；请确认打印机状态后重试";

std::vector<JobRecord> all_jobs(const ServerFixture& server) {
  auto jobs = database::blocking::list_job_records(server.db(), 200, std::nullopt, std::nullopt);
  EXPECT_TRUE(jobs.ok()) << jobs.error().report();
  return jobs ? *jobs : std::vector<JobRecord>{};
}

std::optional<JobRecord> job_named(const ServerFixture& server, const std::string& name) {
  for (auto& job : all_jobs(server)) {
    if (job.original_name == name) return job;
  }
  return std::nullopt;
}

std::string status_of(const ServerFixture& server, const std::string& name) {
  const auto job = job_named(server, name);
  return job ? std::string(database::job_status_text(job->status)) : "";
}

bool reaches(const ServerFixture& server, const std::string& name, std::string_view status,
             std::chrono::milliseconds timeout = 60s) {
  const bool reached = eventually([&] { return status_of(server, name) == status; }, timeout);
  EXPECT_TRUE(reached) << name << " is " << status_of(server, name) << ", not " << status;
  return reached;
}

// The titles of every job the private cupsd has had, finished ones included.
std::multiset<std::string> cups_titles(const PrivateCups& cups) {
  std::multiset<std::string> titles;
  http_t* http = httpConnect2("127.0.0.1", cups.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              10000, nullptr);
  if (http == nullptr) {
    ADD_FAILURE() << "cannot reach cupsd";
    return titles;
  }
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(http, &jobs, PrivateCups::QUEUE, 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < count; ++i) titles.insert(jobs[i].title);
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return titles;
}

void queue_tool(const ServerFixture& server, const std::string& program) {
  ASSERT_EQ(server.cups()->tool("/usr/sbin/" + program, PrivateCups::QUEUE), 0) << program;
}

// The process groups of the LibreOffice runs that `parent` started (each
// run leads a group of its own).
std::set<pid_t> converter_groups(pid_t parent) {
  std::set<pid_t> groups;
  for (const auto& process : all_processes()) {
    if (process.parent != parent) continue;
    if (process_command_line(process.pid).find("office") != std::string::npos) {
      groups.insert(process.group);
    }
  }
  return groups;
}

// Processes of these groups that still run (zombies count as ended).
std::vector<pid_t> running_in(const std::set<pid_t>& groups) {
  std::vector<pid_t> running;
  for (const auto& process : all_processes()) {
    if (groups.count(process.group) != 0 && process.live()) running.push_back(process.pid);
  }
  return running;
}

// The conversion and preview work folders under the conversion root that a
// server of `data_dir` made.
std::vector<fs::path> work_folders(const fs::path& data_dir) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(process::platform::CONVERSION_TEMP_ROOT)) {
    const std::string name = entry.path().filename();
    if ((name.starts_with("orvane-job-") || name.starts_with("orvane-preview-")) &&
        queue::work_folder_made_for(entry.path(), data_dir)) {
      folders.push_back(entry.path());
    }
  }
  return folders;
}

// What one crash leaves to be checked after the restart.
struct Crash {
  ServerFixture& server;
  // The names of the uploaded documents that must end printed (once each).
  std::set<std::string> printed;
  // The process groups of the converters that the killed server had started.
  std::set<pid_t> converter_groups;
};

HttpAnswer upload(const ServerFixture& server, const MultipartForm& form) {
  auto answer = server.post_form("/api/upload", form);
  EXPECT_EQ(answer.status, 202) << answer.body;
  return answer;
}

// Uploads a PDF into a stopped queue, which holds the CUPS job, so
// "submitted" stays until the queue is enabled; kills the server there.
void crash_once_submitted(Crash& crash, const std::string& name) {
  queue_tool(crash.server, "cupsdisable");
  MultipartForm form;
  form.file("files", name, make_pdf(1), "application/pdf");
  upload(crash.server, form);
  ASSERT_TRUE(reaches(crash.server, name, "submitted"));
  crash.server.kill_hard();
}

// Each stage: how the job is brought there and the server killed, then what
// the restarted server must do with it.
struct Stage {
  std::string name;
  bool auto_print = false;
  std::function<void(Crash&)> crash;
  std::function<void(Crash&)> recover;
};

void PrintTo(const Stage& stage, std::ostream* out) { *out << stage.name; }

const std::vector<Stage> STAGES = {
    {"DuringTheUploadStream", false,
     [](Crash& crash) {
       // Half of a 4 MiB file, then the kill while the rest is awaited.
       MultipartForm form;
       form.file("files", "stream.pdf", std::string(4 << 20, 'x'), "application/pdf");
       const std::string body = form.body();
       HttpConnection connection(crash.server.port());
       connection.send(request_text("POST", "/api/upload",
                                    {ServerFixture::bearer(crash.server.device()),
                                     {"content-type", form.content_type()},
                                     {"content-length", std::to_string(body.size())}}));
       connection.send(std::string_view(body).substr(0, body.size() / 2));
       const fs::path inbox = crash.server.data_dir() / "inbox";
       ASSERT_TRUE(eventually(
           [&] {
             for (const auto& entry : fs::directory_iterator(inbox)) {
               if (entry.file_size() > 0) return true;
             }
             return false;
           },
           60s))
           << "the upload never reached the disk";
       crash.server.kill_hard();
     },
     [](Crash& crash) { EXPECT_TRUE(all_jobs(crash.server).empty()); }},

    {"AfterTheRowIsInserted", false,
     [](Crash& crash) {
       MultipartForm form;
       form.file("files", "waiting.pdf", make_pdf(2), "application/pdf");
       upload(crash.server, form);
       crash.server.kill_hard();
     },
     [](Crash& crash) {
       // A waiting job waits for its user, also across the restart; printed
       // then, it prints once.
       auto job = job_named(crash.server, "waiting.pdf");
       ASSERT_TRUE(job);
       EXPECT_EQ(job->status, JobStatus::ready);
       auto printed =
           crash.server.device_request("POST", "/api/jobs/" + job->id.to_string() + "/print");
       ASSERT_EQ(printed.status, 202) << printed.body;
       crash.printed.insert("waiting.pdf");
     }},

    {"WhileConverting", true,
     [](Crash& crash) {
       // The document converts; the PDF behind it waits in the queue.
       MultipartForm form;
       form.file("files", "convert.odt", office_documents::TEXT, "")
           .file("files", "behind.pdf", make_pdf(1), "application/pdf");
       upload(crash.server, form);
       ASSERT_TRUE(eventually(
           [&] {
             return status_of(crash.server, "convert.odt") == "converting" &&
                    !converter_groups(crash.server.pid()).empty();
           },
           60s))
           << "LibreOffice never started";
       crash.converter_groups = converter_groups(crash.server.pid());
       EXPECT_EQ(status_of(crash.server, "behind.pdf"), "queued");
       crash.server.kill_hard();
     },
     [](Crash& crash) {
       auto job = job_named(crash.server, "convert.odt");
       ASSERT_TRUE(job);
       EXPECT_EQ(job->status, JobStatus::failed);
       EXPECT_EQ(job->status_message, INTERRUPTED);
       auto events = database::blocking::list_job_events(crash.server.db(), job->id);
       ASSERT_TRUE(events.ok());
       int failed = 0;
       for (const auto& event : *events) {
         if (event.status == JobStatus::failed) {
           ++failed;
           EXPECT_EQ(event.message, INTERRUPTED);
         }
       }
       EXPECT_EQ(failed, 1);
       crash.printed.insert("behind.pdf");
     }},

    {"RightAfterTheCupsSubmission", true,
     [](Crash& crash) { crash_once_submitted(crash, "submitted.pdf"); },
     [](Crash& crash) {
       EXPECT_EQ(status_of(crash.server, "submitted.pdf"), "submitted");
       queue_tool(crash.server, "cupsenable");
       crash.printed.insert("submitted.pdf");
     }},

    {"WhileTracking", true,
     [](Crash& crash) {
       crash_once_submitted(crash, "tracked.pdf");
       if (::testing::Test::HasFatalFailure()) return;
       // What the tracker stores once CUPS reports the job processing: CUPS
       // passes that state too quickly to catch it.
       auto lock = database::blocking::lock_database(crash.server.db());
       ASSERT_TRUE(lock.ok());
       auto moved = (*lock)->execute(
           "UPDATE jobs SET status = 'printing', status_message = '打印机正在打印' "
           "WHERE original_name = 'tracked.pdf' AND request_id IS NOT NULL");
       ASSERT_TRUE(moved.ok());
       ASSERT_EQ(*moved, 1);
     },
     [](Crash& crash) {
       auto job = job_named(crash.server, "tracked.pdf");
       ASSERT_TRUE(job);
       EXPECT_TRUE(job->status == JobStatus::printing || job->status == JobStatus::submitted);
       queue_tool(crash.server, "cupsenable");
       crash.printed.insert("tracked.pdf");
     }},
};

// What holds after every crash, once the restarted server has finished.
void expect_consistent(Crash& crash) {
  const ServerFixture& server = crash.server;
  for (const auto& name : crash.printed) reaches(server, name, "completed");

  // Every job has ended (or waits for a user), and CUPS had each printed job once.
  std::multiset<std::string> expected_titles;
  std::set<fs::path> owned;
  for (const auto& job : all_jobs(server)) {
    const auto status = database::job_status_text(job.status);
    EXPECT_TRUE(job.status == JobStatus::completed || job.status == JobStatus::failed ||
                job.status == JobStatus::cancelled || job.status == JobStatus::ready)
        << job.original_name << " stays " << status;
    if (job.status == JobStatus::completed) expected_titles.insert(job.original_name);
    owned.insert(job.source_path);
    if (job.prepared_path) owned.insert(*job.prepared_path);
    owned.insert(server.data_dir() / "prepared" / job.id.to_string());
  }
  EXPECT_EQ(cups_titles(*server.cups()), expected_titles);

  // No upload file or prepared file that no job owns.
  for (const auto* folder : {"inbox", "prepared"}) {
    for (const auto& entry : fs::directory_iterator(server.data_dir() / folder)) {
      EXPECT_EQ(owned.count(entry.path()), 1u) << "left over: " << entry.path();
    }
  }

  // No converter of the killed server lives on, and no work folder is left.
  EXPECT_TRUE(eventually([&] { return running_in(crash.converter_groups).empty(); }, 10s))
      << "a converter of the killed server still runs";
  EXPECT_TRUE(eventually([&] { return work_folders(server.data_dir()).empty(); }, 10s))
      << "left over: " << ::testing::PrintToString(work_folders(server.data_dir()));

  auto lock = database::blocking::lock_database(server.db());
  ASSERT_TRUE(lock.ok());
  auto check = (*lock)->query("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(*check->step());
  EXPECT_EQ(check->column_bytes(0), "ok");
}

class CrashRecovery : public ::testing::TestWithParam<Stage> {};

TEST_P(CrashRecovery, EveryJobEndsConsistentlyAndNoneIsPrintedTwice) {
  const Stage& stage = GetParam();
  ServerFixture server({.auto_print = stage.auto_print});
  Crash crash{server, {}, {}};
  stage.crash(crash);
  if (::testing::Test::HasFatalFailure()) return;
  server.restart();
  stage.recover(crash);
  if (::testing::Test::HasFatalFailure()) return;
  expect_consistent(crash);
}

INSTANTIATE_TEST_SUITE_P(Stages, CrashRecovery, ::testing::ValuesIn(STAGES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::testing
