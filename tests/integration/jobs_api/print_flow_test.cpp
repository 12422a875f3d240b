// Uploads over HTTP against the real server, the private cupsd and
// LibreOffice: from the form to paper, with and without automatic printing.
#include <gtest/gtest.h>

#include "fixtures/office/office_documents.hpp"
#include "integration/image_to_pdf/picture_makers.hpp"
#include "jobs_api_support.hpp"
#include "support/sample_documents.hpp"

namespace orvane::jobs_api_test {
namespace {

namespace office = testing::office_documents;

// Follows documents from the upload form through the worker to CUPS, checking the job's JSON on
// the way and the options that CUPS recorded. The first test sends four documents with one set of
// options and automatic printing on, then waits for each to complete. The second turns automatic
// printing off, prints a waiting job on request and then prints the finished one again as a new
// job. The helpers before the tests serve the first one, which matches jobs to documents by their
// position in NAMES.
std::string jpeg() {
  const auto bytes = image_to_pdf_test::make_jpeg(16, 16, image_to_pdf_test::solid({200, 40, 40}),
                                                  image_to_pdf_test::JpegKind::rgb);
  return {bytes.begin(), bytes.end()};
}

// The order matters: the first test expects the picture at index 1 and the document that needs
// converting at index 2.
const std::vector<std::string> NAMES = {"报告.pdf", "照片.JPG", "中文文档.docx",
                                        "年度 报告 (最终).pdf"};

MultipartForm four_documents() {
  MultipartForm form;
  // The DOCX part has no content type, so the server has to find its type by other means. The
  // options stand before the last file, yet the test expects them on all four jobs: they belong to
  // the request, not to the files ahead of them.
  form.file("files", NAMES[0], testing::make_pdf(2), "application/pdf")
      .file("files", NAMES[1], jpeg(), "image/jpeg")
      .file("files", NAMES[2], office::TEXT, "")
      .text("copies", "2")
      .text("media", "A5")
      .text("sides", "two-sided-long-edge")
      .text("color", "false")
      .text("fitToPage", "on")
      .file("files", NAMES[3], testing::make_pdf(1), "application/pdf");
  return form;
}

TEST(PrintFlow, UploadedDocumentsArePrintedInOrderWithTheirOptions) {
  ServerFixture server({.auto_print = true});
  auto answer = server.post_form("/api/upload", four_documents());
  ASSERT_EQ(answer.status, 202) << answer.body;
  EXPECT_EQ(answer.header("content-type"), "application/json");
  const json jobs = body_json(answer)["jobs"];
  ASSERT_EQ(jobs.size(), NAMES.size());
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    EXPECT_EQ(jobs[i]["originalName"], NAMES[i]);
    EXPECT_EQ(jobs[i]["status"], "queued");
    EXPECT_EQ(jobs[i]["statusMessage"], "等待处理");
    EXPECT_EQ(jobs[i]["copies"], 2);
    EXPECT_EQ(jobs[i]["submittedBy"]["kind"], "device");
    EXPECT_EQ(jobs[i]["submittedBy"]["name"], "测试设备");
  }
  EXPECT_EQ(jobs[1]["mimeType"], "image/jpeg");
  EXPECT_EQ(jobs[2]["mimeType"],
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");

  for (const auto& job : jobs) {
    const json done = wait_for_status(server, job["id"], "completed");
    // CUPS is asked what it received. The form's values arrive translated: color "false" becomes
    // ColorModel Gray, and fitToPage "on" becomes fit-to-page true.
    auto attributes = server.cups()->job_attributes(cups_number(done));
    EXPECT_EQ(attributes["copies"], "2") << job["originalName"];
    EXPECT_EQ(attributes["media"], "A5");
    EXPECT_EQ(attributes["sides"], "two-sided-long-edge");
    EXPECT_EQ(attributes["ColorModel"], "Gray");
    EXPECT_EQ(attributes["fit-to-page"], "true");
    EXPECT_EQ(attributes["job-name"], job["originalName"]);
  }

  // The history, oldest first.
  const json detail = get_job(server, jobs[2]["id"]);
  // The DOCX job is used because it passes through a conversion. Only the first and last steps are
  // fixed by position; the two between are merely looked for, so further steps may occur.
  std::vector<std::string> steps;
  for (const auto& event : detail["events"]) steps.push_back(event["status"]);
  EXPECT_EQ(steps.front(), "queued");
  EXPECT_EQ(steps.back(), "completed");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "converting"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "submitted"), steps.end());
  EXPECT_EQ(detail["events"][0]["message"], "等待处理");
}

TEST(PrintFlow, WithoutAutomaticPrintingJobsWaitUntilPrintedAndFinishedOnesPrintAgain) {
  ServerFixture server({.auto_print = false});
  MultipartForm form;
  form.file("files", "a.pdf", testing::make_pdf(3), "application/pdf");
  auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const json job = body_json(answer)["jobs"][0];
  EXPECT_EQ(job["status"], "ready");
  EXPECT_EQ(job["statusMessage"], "等待确认打印");
  // Gives the worker time to pick the job up, so that ready afterwards means it was left alone and
  // not just not reached yet.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(get_job(server, job["id"])["job"]["status"], "ready");

  // Printing a waiting job queues that same job.
  auto printed =
      server.device_request("POST", "/api/jobs/" + job["id"].get<std::string>() + "/print");
  ASSERT_EQ(printed.status, 202) << printed.body;
  const json queued = body_json(printed);
  EXPECT_FALSE(queued.contains("events"));
  EXPECT_EQ(queued["job"]["id"], job["id"]);
  EXPECT_EQ(queued["job"]["statusMessage"], "等待处理");
  // The request id exists only once CUPS has taken the job, which has not happened when this
  // answer is sent.
  EXPECT_TRUE(queued["job"]["requestId"].is_null());
  const json done = wait_for_status(server, job["id"], "completed");
  EXPECT_EQ(done["pageCount"], 3);

  // A finished job prints again as a new job with its own copy of the file.
  auto again = server.request("POST", "/api/jobs/" + job["id"].get<std::string>() + "/print",
                              {ServerFixture::admin_cookie(server.admin())});
  ASSERT_EQ(again.status, 202) << again.body;
  const json reprint = body_json(again)["job"];
  EXPECT_NE(reprint["id"], job["id"]);
  EXPECT_EQ(reprint["reprintOfJobId"], job["id"]);
  EXPECT_EQ(reprint["status"], "queued");
  EXPECT_EQ(reprint["statusMessage"], "再次打印，等待处理");
  // The reprint belongs to whoever asked for it, here the administrator, and not to the device
  // that uploaded the file.
  EXPECT_EQ(reprint["submittedBy"]["kind"], "admin");
  // The page count is in the answer already, while the new job is still queued.
  EXPECT_EQ(reprint["pageCount"], 3);
  wait_for_status(server, reprint["id"], "completed");
  // The original job keeps its own status while the reprint runs through the queue.
  EXPECT_EQ(get_job(server, job["id"])["job"]["status"], "completed");
  // One file for each job, the upload and its copy.
  EXPECT_EQ(files_in(server, "inbox").size(), 2u);
}

}  // namespace
}  // namespace orvane::jobs_api_test
