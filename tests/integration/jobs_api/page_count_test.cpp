// Large and unusual PDFs through the upload route of the real server: each is
// counted within the examination program's caps and reaches CUPS with its
// page count, or is refused in its owner's words; none takes the server or
// the program down.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/hostile/hostile_documents.hpp"
#include "jobs_api_support.hpp"
#include "pdf-examine/examination_rules.hpp"
#include "support/sample_documents.hpp"

namespace orvane::jobs_api_test {
namespace {

namespace hostile = testing::hostile;

// Polls the job until CUPS holds it ("submitted" or later) or it failed, or
// the time is up; gives the job as last read.
json wait_until_in_cups_or_failed(const ServerFixture& server, const std::string& id,
                                  std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    json job = get_job(server, id)["job"];
    const std::string status = job["status"];
    if (status == "submitted" || status == "printing" || status == "completed" ||
        status == "failed" || std::chrono::steady_clock::now() > deadline) {
      return job;
    }
    std::this_thread::sleep_for(100ms);
  }
}

TEST(PageCounts, LargeAndDeepPdfsReachCupsWithTheirPageCounts) {
  struct Case {
    std::string name;
    std::string bytes;
    // The page count of a PDF that reaches CUPS; none: the job fails with
    // `message`.
    std::optional<int> pages;
    std::string message = {};
  };
  const std::vector<Case> cases = {
      {"手册.pdf", hostile::pdf_with_links(1000, 40), 1000},
      {"目录.pdf", testing::make_pdf(30000), 30000},
      {"制表符.pdf",
       testing::pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
                                "<< /Type /Pages /Kids\v[5 0 R 6 0 R] /Count 2 >>",
                                "<< /Type /Page /MediaBox [0 0 595 842] >>",
                                "<< /Type /Page /MediaBox [0 0 595 842] >>",
                                "<< /Type /Page /MediaBox [0 0 595 842] >>"}),
       3},
      {"层级.pdf", hostile::deep_page_tree(30000), 1},
      // Pages moved after the file was written: the tree lists them in
      // another order than they lie in the object streams.
      {"调整顺序.pdf", hostile::pdf_with_links(60000, 0, true), 60000},
      // Millions of objects: a cross-reference stream of some 17 MB.
      {"对象众多.pdf", hostile::pdf_with_many_objects(1000, 2'500'000), 1000},
      // 1 MB whose object streams decode to 1 GiB: more than its size buys.
      {"解压过大.pdf", hostile::pages_in_padded_streams(63, (16U << 20) - 4096), std::nullopt,
       std::string(pdf_examine::PDF_DAMAGED_MESSAGE)},
      {"超限.pdf", hostile::page_listed(pdf_examine::MAX_PDF_PAGES + 1), std::nullopt,
       "PDF 页数超出支持范围"},
  };
  ServerFixture server({.with_cups = true, .auto_print = true});
  // CUPS holds the jobs rather than run its filters over tens of thousands
  // of pages.
  ASSERT_EQ(server.cups()->tool("/usr/sbin/cupsdisable", testing::PrivateCups::QUEUE), 0);
  MultipartForm form;
  for (const auto& c : cases) form.file("files", c.name, c.bytes, "application/pdf");
  const auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const json jobs = body_json(answer)["jobs"];
  ASSERT_EQ(jobs.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const json job = wait_until_in_cups_or_failed(server, jobs[i]["id"], 120s);
    if (c.pages) {
      EXPECT_EQ(job["status"], "submitted") << job.dump();
      EXPECT_EQ(job.value("pageCount", json()), *c.pages) << job.dump();
    } else {
      EXPECT_EQ(job["status"], "failed") << job.dump();
      EXPECT_EQ(job["statusMessage"], c.message) << job.dump();
    }
  }
}

}  // namespace
}  // namespace orvane::jobs_api_test
