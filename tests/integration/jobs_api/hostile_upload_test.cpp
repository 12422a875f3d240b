// Hostile and broken uploads against the real server: each gets its answer
// and text, and no stray file, row or queue entry stays behind.
#include <functional>

#include <gtest/gtest.h>

#include "database/jobs.hpp"
#include "fixtures/hostile/hostile_documents.hpp"
#include "jobs_api_support.hpp"
#include "support/process_status.hpp"
#include "support/sample_documents.hpp"

namespace orvane::jobs_api_test {
namespace {

using testing::Headers;

const std::string MULTIPART_ERROR = R"({"error":"Error parsing `multipart/form-data` request"})";

std::string err(const std::string& message) { return R"({"error":")" + message + R"("})"; }

// The UTF-8 bytes of a text, each byte sent as one character (as an old
// phone that read them as Latin-1 would).
std::string double_encoded(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string cjk_name(int chars) {
  std::string name;
  for (int i = 0; i < chars; ++i) name += "文";
  return name;
}

struct Request {
  std::string target = "/api/upload";
  std::string content_type;
  std::string body;
};

Request form_request(const MultipartForm& form, bool finished = true) {
  return {"/api/upload", form.content_type(), finished ? form.body() : form.unfinished()};
}

struct Case {
  std::string what;
  std::function<Request()> request;
  int status;
  std::string body;                // the exact answer body ...
  std::string original_name = {};  // ... or, for 202, the stored name of the one job
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"no boundary",
       [] {
         return Request{"/api/upload", "multipart/form-data", "--x\r\n\r\n--x--\r\n"};
       },
       400, "Invalid `boundary` for `multipart/form-data` request"},
      {"not multipart",
       [] {
         return Request{"/api/upload", "application/json", "{}"};
       },
       400, "Invalid `boundary` for `multipart/form-data` request"},
      {"form without its closing delimiter",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf());
         return form_request(f, false);
       },
       400, MULTIPART_ERROR},
      {"part cut off inside its data",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf());
         std::string body = f.unfinished();
         body.resize(body.size() - 20);
         return Request{"/api/upload", f.content_type(), body};
       },
       400, MULTIPART_ERROR},
      {"part head without end",
       [] {
         MultipartForm f;
         return Request{"/api/upload", f.content_type(),
                        "--" + f.boundary() + "\r\ncontent-disposition: form-data; name=\"files\""};
       },
       400, MULTIPART_ERROR},
      {"file part without a name",
       [] {
         MultipartForm f;
         f.part({"content-disposition: form-data; filename=\"a.pdf\""}, testing::make_pdf());
         return form_request(f);
       },
       400, err("不支持的上传文件字段")},
      {"text part without a name is skipped",
       [] {
         MultipartForm f;
         f.part({"content-disposition: form-data"}, "ignored");
         return form_request(f);
       },
       400, err("没有收到文件")},
      {"file under another field",
       [] {
         MultipartForm f;
         f.file("files2", "a.pdf", testing::make_pdf());
         return form_request(f);
       },
       400, err("不支持的上传文件字段")},
      {"option text of 4097 bytes",
       [] {
         MultipartForm f;
         f.text("media", std::string(4097, 'A')).file("files", "a.pdf", testing::make_pdf());
         return form_request(f);
       },
       400, err("打印参数过长")},
      {"option text of 2 MB",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).text("printer", std::string(2 << 20, 'P'));
         return form_request(f);
       },
       400, err("打印参数过长")},
      {"21 files",
       [] {
         MultipartForm f;
         for (int i = 0; i < 21; ++i)
           f.file("files", std::to_string(i) + ".pdf", testing::make_pdf());
         return form_request(f);
       },
       400, err("每次最多上传 20 个文件")},
      {"unsupported extension",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).file("files", "notes.txt", "text");
         return form_request(f);
       },
       400, err("不支持的文件格式：notes.txt")},
      {"file over the limit",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf())
             .file("files", "big.pdf", std::string((1 << 20) + 1, 'x'));
         return form_request(f);
       },
       413, err("文件超过 1 MB 限制")},
      {"empty file",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", "");
         return form_request(f);
       },
       400, err("文件为空")},
      {"preview index out of range",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf())
             .file("files", "b.pdf", testing::make_pdf())
             .file("preparedFiles", "5.pdf", testing::make_pdf());
         return form_request(f);
       },
       400, err("预览 PDF 对应的文件不存在")},
      {"preview given twice",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf())
             .file("preparedFiles", "0.pdf", testing::make_pdf())
             .file("preparedFiles", "+0.pdf", testing::make_pdf());
         return form_request(f);
       },
       400, err("同一文件不能提交多个预览 PDF")},
      {"preview name that is no index",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).file("preparedFiles", "0.PDF", "x");
         return form_request(f);
       },
       400, err("预览 PDF 的文件名必须是 0.pdf 等序号")},
      {"preview that is no PDF",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).file("preparedFiles", "0.pdf", "not a pdf");
         return form_request(f);
       },
       400, err("预览 PDF 无法读取或没有页面")},
      {"boolean word",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).text("color", "yes");
         return form_request(f);
       },
       400, err("布尔打印参数无效")},
      {"copies out of range",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).text("copies", "21");
         return form_request(f);
       },
       400, err("打印份数必须在 1 到 20 之间")},
      {"printer unknown to CUPS",
       [] {
         MultipartForm f;
         f.file("files", "a.pdf", testing::make_pdf()).text("printer", "Nope");
         return form_request(f);
       },
       400, err("所选打印机不存在")},
      {"name of two dots",
       [] {
         MultipartForm f;
         f.file("files", "..", testing::make_pdf());
         return form_request(f);
       },
       400, err("不支持的文件格式：unnamed-file")},
      {"name with path separators",
       [] {
         MultipartForm f;
         f.file("files", "../../etc/..\\evil:name.pdf", testing::make_pdf());
         return form_request(f);
       },
       202, "", "_evil_name.pdf"},
      {"name with NUL",
       [] {
         MultipartForm f;
         f.file("files", std::string("a\0b.pdf", 7), testing::make_pdf());
         return form_request(f);
       },
       202, "", "a_b.pdf"},
      {"300-byte CJK name",
       [] {
         MultipartForm f;
         f.file("files", cjk_name(100) + ".pdf", testing::make_pdf());
         return form_request(f);
       },
       202, "", cjk_name(100) + ".pdf"},
      {"mojibake name from an old phone",
       [] {
         MultipartForm f;
         f.file("files", double_encoded("年度报告.pdf"), testing::make_pdf());
         return form_request(f);
       },
       202, "", "年度报告.pdf"},
      {"name in filename*",
       [] {
         MultipartForm f;
         f.part({"content-disposition: form-data; name=\"files\"; filename=\"x.pdf\"; filename*=" +
                 testing::ext_file_name("通知.pdf")},
                testing::make_pdf());
         return form_request(f);
       },
       202, "", "通知.pdf"},
  };
  return table;
}

TEST(HostileUploads, EachGetsItsAnswerAndNothingStrayStays) {
  ServerFixture server({.with_cups = true, .auto_print = false, .max_upload_mb = 1});
  std::size_t accepted = 0;
  for (const auto& c : cases()) {
    const Request r = c.request();
    auto answer =
        server.device_request("POST", r.target, {{"content-type", r.content_type}}, r.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.status == 202) {
      const json jobs = body_json(answer)["jobs"];
      ASSERT_EQ(jobs.size(), 1u) << c.what;
      EXPECT_EQ(jobs[0]["originalName"], c.original_name) << c.what;
      ++accepted;
    } else {
      EXPECT_EQ(answer.body, c.body) << c.what;
      const bool json_error = c.body.rfind("{", 0) == 0;
      EXPECT_EQ(answer.header("content-type"),
                json_error ? "application/json" : "text/plain; charset=utf-8")
          << c.what;
    }
  }

  // Only the accepted uploads left rows and files, each file a job's own.
  auto rows = database::blocking::list_job_records(server.db(), 200, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), accepted);
  std::set<std::string> owned;
  for (const auto& job : *rows) {
    EXPECT_EQ(job.status, database::JobStatus::ready);
    EXPECT_LE(job.source_path.filename().string().size(), 255u);
    owned.insert(job.source_path.filename().string());
  }
  EXPECT_EQ(files_in(server, "inbox"), owned);
  EXPECT_TRUE(files_in(server, "prepared").empty());
}

TEST(HostileUploads, BadIdsAndQueriesAreRefusedBeforeTheCaller) {
  ServerFixture server({.with_cups = false});
  auto not_uuid = server.request("POST", "/api/jobs/abc/cancel");
  EXPECT_EQ(not_uuid.status, 400);
  EXPECT_EQ(not_uuid.body.rfind("Invalid URL: UUID parsing failed: ", 0), 0u) << not_uuid.body;
  auto bad_limit = server.request("GET", "/api/jobs?limit=abc");
  EXPECT_EQ(bad_limit.status, 400);
  EXPECT_EQ(bad_limit.body,
            "Failed to deserialize query string: limit: invalid digit found in string");
  EXPECT_EQ(server.request("GET", "/api/jobs").status, 401);
}

TEST(HostileUploads, TheServerStaysResponsiveWhileAClientUploadsSlowly) {
  ServerFixture server({.with_cups = true, .auto_print = false});
  MultipartForm form;
  form.file("files", "slow.pdf", testing::make_pdf());
  const std::string body = form.body();
  // The head announces the body's length; the body trickles in.
  testing::HttpConnection trickle(server.port());
  std::string head = "POST /api/upload HTTP/1.1\r\nhost: 127.0.0.1\r\nauthorization: Bearer " +
                     server.device().token + "\r\ncontent-type: " + form.content_type() +
                     "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(trickle.send(head));
  std::size_t sent = 0;
  for (int i = 0; i < 20; ++i) {
    const std::size_t piece = body.size() / 40;
    trickle.send(std::string_view(body).substr(sent, piece));
    sent += piece;
    const auto start = std::chrono::steady_clock::now();
    auto listed = server.device_request("GET", "/api/jobs");
    EXPECT_EQ(listed.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::this_thread::sleep_for(50ms);
  }
  trickle.send(std::string_view(body).substr(sent));
  auto answer = trickle.read_answer();
  EXPECT_EQ(answer.status, 202) << answer.body;
}

// A page tree of 200,000 pages that only the PDF library reads takes it
// hundreds of megabytes: its page counts (of the preview at the upload, and of
// the job before it prints) run in the examination program, which stops at its
// memory cap, and the server stays as large as it was. The PDF is refused in
// its words, and an ordinary PDF uploaded behind it prints.
TEST(HostileUploads, APdfTooLargeToExamineCostsTheServerNoMemory) {
  ServerFixture server({.with_cups = true, .auto_print = true});
  const std::string bomb = testing::hostile::pages_left_to_the_library(200000);
  server.device_request("GET", "/api/jobs");
  const std::uint64_t peak_before = testing::process_memory_bytes(server.pid(), "VmHWM");

  MultipartForm prepared;
  prepared.file("files", "目录.docx", "a document")
      .file("preparedFiles", "0.pdf", bomb, "application/pdf");
  const auto refused = server.post_form("/api/upload-prepared", prepared);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(error_of(refused), "预览 PDF 无法读取或没有页面");

  MultipartForm printed;
  printed.file("files", "目录.pdf", bomb, "application/pdf");
  const auto bomb_answer = server.post_form("/api/upload", printed);
  ASSERT_EQ(bomb_answer.status, 202) << bomb_answer.body;
  MultipartForm ordinary;
  ordinary.file("files", "通知.pdf", testing::make_pdf(2), "application/pdf");
  const auto ordinary_answer = server.post_form("/api/upload", ordinary);
  ASSERT_EQ(ordinary_answer.status, 202) << ordinary_answer.body;

  const json failed =
      wait_for_status(server, body_json(bomb_answer)["jobs"][0]["id"], "failed", 120s);
  EXPECT_EQ(failed["statusMessage"], "PDF 文件已损坏或不是有效的 PDF，无法打印");
  const json printed_job =
      wait_for_status(server, body_json(ordinary_answer)["jobs"][0]["id"], "completed", 60s);
  EXPECT_EQ(printed_job["pageCount"], 2);

  const std::uint64_t peak_after = testing::process_memory_bytes(server.pid(), "VmHWM");
  EXPECT_LT(peak_after - peak_before, 64ULL << 20)
      << "the server's resident memory rose from a peak of " << (peak_before >> 20) << " MB to "
      << (peak_after >> 20) << " MB";
}

}  // namespace
}  // namespace orvane::jobs_api_test
