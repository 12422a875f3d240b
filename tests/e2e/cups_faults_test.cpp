// The real server beside a private cupsd that goes away: stopped or killed
// while a job waits in its queue, or while jobs wait for the worker, and a
// printer removed at each stage of a job.
#include <signal.h>

#include <gtest/gtest.h>

#include "e2e/fault_support.hpp"
#include "support/sample_documents.hpp"

namespace orvane::outside_faults {
namespace {

constexpr const char* QUEUE = testing::PrivateCups::QUEUE;

std::string upload_pdf(const ServerFixture& server) {
  MultipartForm form;
  form.file("files", "报告.pdf", testing::make_pdf(1), "application/pdf");
  auto answer = server.post_form("/api/upload", form);
  EXPECT_EQ(answer.status, 202) << answer.body;
  return body_json(answer)["jobs"][0]["id"];
}

// The names of the printers the server lists.
std::vector<std::string> listed_printers(const ServerFixture& server) {
  std::vector<std::string> names;
  auto answer = server.device_request("GET", "/api/printers");
  EXPECT_EQ(answer.status, 200) << answer.body;
  const json list = body_json(answer);
  for (const auto& printer : list["printers"]) names.push_back(printer["name"]);
  return names;
}

json wait_for_message(const ServerFixture& server, const std::string& id,
                      const std::string& message) {
  json job;
  EXPECT_TRUE(eventually(
      [&] {
        job = get_job(server, id)["job"];
        return job["statusMessage"] == message;
      },
      NOTICE_TIME))
      << job.dump();
  return job;
}

// The scheduler goes away while it holds the job (its printer paused, so the
// job waits there): the job keeps its state, the printers vanish from the
// list, and once the scheduler is back the job is printed and tracked to its end.
class CupsGoesAway : public ::testing::TestWithParam<int> {};

TEST_P(CupsGoesAway, WhileItHoldsAJobWhichPrintsOnceItIsBack) {
  ServerFixture server({.auto_print = true});
  testing::PrivateCups& cups = *server.cups();
  ASSERT_EQ(cups.tool("/usr/sbin/cupsdisable", QUEUE), 0);
  const std::string id = upload_pdf(server);
  const json held = wait_for_message(server, id, "等待打印机处理");
  EXPECT_EQ(held["status"], "submitted");

  cups.stop(GetParam());
  EXPECT_TRUE(eventually([&] { return listed_printers(server).empty(); }, NOTICE_TIME));
  EXPECT_TRUE(eventually(
      [&] { return server.log().find("无法读取 CUPS 打印任务状态") != std::string::npos; },
      NOTICE_TIME))
      << server.log();
  const json waiting = get_job(server, id)["job"];
  EXPECT_EQ(waiting["status"], "submitted");
  EXPECT_EQ(waiting["statusMessage"], "等待打印机处理");
  expect_settled(server, {"submitted"});

  cups.start();
  ASSERT_EQ(cups.tool("/usr/sbin/cupsenable", QUEUE), 0);
  const json done = wait_for_status(server, id, "completed", 30s);
  EXPECT_EQ(done["statusMessage"], "系统报告打印完成");
  EXPECT_EQ(done["requestId"], held["requestId"]);
  EXPECT_EQ(listed_printers(server), std::vector<std::string>{QUEUE});
  expect_settled(server);
}

INSTANTIATE_TEST_SUITE_P(Signals, CupsGoesAway, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Stopped" : "Killed");
                         });

TEST(CupsAway, AJobForTheWorkerFailsAndPrintsAgainOnceCupsIsBack) {
  ServerFixture server({.auto_print = false});
  testing::PrivateCups& cups = *server.cups();
  const std::string id = upload_pdf(server);
  cups.stop();

  // Without a scheduler no printer is listed: the job's printer is missing.
  auto queued = server.device_request("POST", "/api/jobs/" + id + "/print");
  ASSERT_EQ(queued.status, 202) << queued.body;
  const json failed = wait_for_status(server, id, "failed", 30s);
  EXPECT_EQ(failed["statusMessage"], std::string("找不到打印机 ") + QUEUE);
  EXPECT_TRUE(failed["requestId"].is_null());
  // An upload meanwhile is refused before anything is stored.
  MultipartForm form;
  form.file("files", "b.pdf", testing::make_pdf(1), "application/pdf");
  auto refused = server.post_form("/api/upload", form);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(error_of(refused), "所选打印机不存在");
  EXPECT_EQ(job_rows(server), 1);
  expect_settled(server);

  cups.start();
  auto again = server.device_request("POST", "/api/jobs/" + id + "/print");
  ASSERT_EQ(again.status, 202) << again.body;
  const json reprint = body_json(again)["job"];
  EXPECT_EQ(wait_for_status(server, reprint["id"], "completed", 30s)["statusMessage"],
            "系统报告打印完成");
  expect_settled(server);
}

// The printer is removed ("lpadmin -x") at one stage of a job.
enum class Removed { before_upload, while_job_waits, while_cups_holds_job };

struct RemovalCase {
  const char* name;
  Removed when;
  // The job's end (none when the upload is refused).
  const char* status;
  std::string message;
};

class PrinterRemoved : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(PrinterRemoved, GivesTheMissingPrinterMessage) {
  const RemovalCase& c = GetParam();
  ServerFixture server({.auto_print = c.when != Removed::while_job_waits});
  testing::PrivateCups& cups = *server.cups();
  auto remove_printer = [&] {
    ASSERT_EQ(cups.tool("/usr/sbin/lpadmin", std::string("-x ") + QUEUE), 0);
  };

  switch (c.when) {
    case Removed::before_upload: {
      remove_printer();
      MultipartForm form;
      form.file("files", "a.pdf", testing::make_pdf(1), "application/pdf");
      auto refused = server.post_form("/api/upload", form);
      EXPECT_EQ(refused.status, 400);
      EXPECT_EQ(error_of(refused), c.message);
      EXPECT_EQ(job_rows(server), 0);
      break;
    }
    case Removed::while_job_waits: {
      const std::string id = upload_pdf(server);
      remove_printer();
      ASSERT_EQ(server.device_request("POST", "/api/jobs/" + id + "/print").status, 202);
      EXPECT_EQ(wait_for_status(server, id, c.status, 30s)["statusMessage"], c.message);
      break;
    }
    case Removed::while_cups_holds_job: {
      ASSERT_EQ(cups.tool("/usr/sbin/cupsdisable", QUEUE), 0);
      const std::string id = upload_pdf(server);
      wait_for_message(server, id, "等待打印机处理");
      remove_printer();
      EXPECT_EQ(wait_for_status(server, id, c.status, 30s)["statusMessage"], c.message);
      break;
    }
  }
  EXPECT_TRUE(eventually([&] { return listed_printers(server).empty(); }, NOTICE_TIME));
  expect_settled(server);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, PrinterRemoved,
    ::testing::Values(RemovalCase{"BeforeTheUpload", Removed::before_upload, nullptr,
                                  "所选打印机不存在"},
                      RemovalCase{"WhileTheJobWaits", Removed::while_job_waits, "failed",
                                  std::string("找不到打印机 ") + QUEUE},
                      // CUPS drops the removed printer's jobs: the job fails
                      // rather than waiting for ever.
                      RemovalCase{"WhileCupsHoldsTheJob", Removed::while_cups_holds_job, "failed",
                                  std::string("找不到打印机 ") + QUEUE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::outside_faults
