// Converters under the real server: stand-ins for LibreOffice (the server's
// configured program) and for the picture tool (found beside the server's
// executable, so the server runs from a link in the stand-ins' folder, with
// orvane-confine beside it) that write part of their output and then end by
// a signal, and that tell their environment; and the server's own helpers
// (the examination program, orvane-confine) that fail to run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/fault_support.hpp"
#include "fixtures/office/office_documents.hpp"
#include "integration/image_to_pdf/picture_makers.hpp"
#include "queue/document_kind.hpp"
#include "support/sample_documents.hpp"

namespace orvane::outside_faults {
namespace {

struct ConverterCase {
  const char* name;
  const char* file_name;
  // The stand-in's file name in the folder of the server's link.
  const char* program;
  // What the job's message says before the program's path.
  const char* prefix;
  // What it says after it: a crash is the converter's own failure on the
  // document, a kill that nobody of the server asked for is not.
  const char* suffix;
};

class ConverterDies : public ::testing::TestWithParam<ConverterCase> {
 protected:
  void SetUp() override {
    bin_ = fs::path(dir_.path()) / "bin";
    fs::create_directory(bin_);
    link_server_into(bin_);
    // LibreOffice is called "-env:… --headless --convert-to pdf --outdir DIR
    // INPUT", the picture tool "-s format pdf INPUT --out OUTPUT": each leaves
    // a piece of a PDF where its output goes (in its work folder, the only
    // place it may write) and dies.
    const std::string piece = "printf '%%PDF-1.7\\n1 0 obj' > \"$out\"\n";
    write_script(bin_ / "soffice", "out=\"$6/document.pdf\"\n" + piece + "kill -KILL $$\n");
    write_script(bin_ / "orvane-image-to-pdf", "out=\"$6\"\n" + piece + "kill -ABRT $$\n");
  }

  testing::TempDir dir_;
  fs::path bin_;
};

std::string contents_of(const std::string& file_name) {
  if (file_name.ends_with(".docx")) return testing::office_documents::TEXT;
  const auto jpeg = image_to_pdf_test::make_jpeg(32, 32, image_to_pdf_test::solid({10, 120, 200}));
  return {jpeg.begin(), jpeg.end()};
}

TEST_P(ConverterDies, TheJobFailsWithItsTextAndNothingIsLeftOver) {
  const ConverterCase& c = GetParam();
  ServerFixture server({.auto_print = true,
                        .env = {{"ORVANE_LIBREOFFICE", (bin_ / "soffice").string()}},
                        .program = (bin_ / "orvane-edge-server").string()});
  MultipartForm form;
  form.file("files", c.file_name, contents_of(c.file_name), "");
  auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const std::string id = body_json(answer)["jobs"][0]["id"];

  const json failed = wait_for_status(server, id, "failed", 30s);
  EXPECT_EQ(failed["statusMessage"],
            std::string(c.prefix) + (bin_ / c.program).string() + c.suffix);
  EXPECT_TRUE(failed["requestId"].is_null());
  // What it wrote is gone with its work folder, and the job's folder in
  // "prepared" with it.
  EXPECT_EQ(work_folders_of(server.data_dir()), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(server.data_dir() / "prepared" / id));
  EXPECT_EQ(live_processes_mentioning((bin_ / c.program).string()), std::vector<pid_t>{});
  expect_settled(server);
}

INSTANTIATE_TEST_SUITE_P(Converters, ConverterDies,
                         ::testing::Values(ConverterCase{"LibreOfficeKilled", "季度报告.docx",
                                                         "soffice",
                                                         "LibreOffice: ", " 被信号 9 终止"},
                                           ConverterCase{"PictureToolAborts", "照片.jpg",
                                                         "orvane-image-to-pdf", "", " 执行失败"}),
                         [](const auto& info) { return std::string(info.param.name); });

// LibreOffice's worker killed by a signal that nobody of the server sent (as
// the kernel's OOM killer does) while its launcher waits for it, which then
// fails with a status and its usual warnings: the job says what killed it,
// in the server's words, the log says so at ERROR, and nothing of the
// converter is left. A failure status alone is said in the runner's words,
// never in the converter's noise.
TEST(ConverterTree, AWorkerKilledByNobodyIsSaidSoAndNoiseNeverIsTheMessage) {
  testing::TempDir dir;
  const fs::path bin = fs::path(dir.path()) / "bin";
  fs::create_directory(bin);
  link_server_into(bin);
  const std::string noise =
      "echo 'LibreOffice: Warning: failed to launch javaldx - java may not function correctly' "
      ">&2\n";
  // A duration of its own, to find the worker by.
  const std::string worker = "99." + std::to_string(::getpid());
  write_script(bin / "soffice", noise + "sleep " + worker + " &\nwait $!\n");
  write_script(bin / "soffice-failing", noise + "exit 3\n");
  ServerFixture server({.auto_print = true,
                        .env = {{"ORVANE_LIBREOFFICE", (bin / "soffice").string()}},
                        .program = (bin / "orvane-edge-server").string()});
  MultipartForm form;
  form.file("files", "季度报告.docx", testing::office_documents::TEXT, "");
  auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const std::string id = body_json(answer)["jobs"][0]["id"];
  std::vector<pid_t> workers;
  ASSERT_TRUE(eventually([&] { return !(workers = live_processes_mentioning(worker)).empty(); },
                         NOTICE_TIME));
  for (const pid_t pid : workers) ::kill(pid, SIGKILL);

  const json failed = wait_for_status(server, id, "failed", 30s);
  EXPECT_EQ(failed["statusMessage"],
            "LibreOffice: " + (bin / "soffice").string() + " 被信号 9 终止");
  const std::string log = server.log();
  const auto said = log.find("转换程序因服务端的原因没有运行完成");
  ASSERT_NE(said, std::string::npos) << log;
  const auto line_start = log.rfind('\n', said);
  EXPECT_NE(
      log.substr(line_start == std::string::npos ? 0 : line_start, said - line_start).find("ERROR"),
      std::string::npos)
      << log;
  EXPECT_EQ(work_folders_of(server.data_dir()), std::vector<fs::path>{});
  EXPECT_EQ(live_processes_mentioning(worker), std::vector<pid_t>{});

  // A converter that only fails: the runner's words, not its warnings.
  ServerFixture quiet({.auto_print = true,
                       .env = {{"ORVANE_LIBREOFFICE", (bin / "soffice-failing").string()}},
                       .program = (bin / "orvane-edge-server").string()});
  answer = quiet.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  EXPECT_EQ(
      wait_for_status(quiet, body_json(answer)["jobs"][0]["id"], "failed", 30s)["statusMessage"],
      "LibreOffice: " + (bin / "soffice-failing").string() + " 执行失败");
  expect_settled(server);
  expect_settled(quiet);
}

// What a converter is started with is its own: nothing of the server's
// environment (its credentials, its configuration) reaches it.
TEST(ConverterEnvironment, HoldsNothingOfTheServers) {
  testing::TempDir dir;
  const fs::path bin = fs::path(dir.path()) / "bin";
  fs::create_directory(bin);
  link_server_into(bin);
  // The picture tool tells its environment and fails: its complaint is the
  // job's message. LibreOffice's is noise, never the job's message: it tells
  // its environment there too, and then answers as it finds it, by leaving
  // no PDF (a clean one) or by failing.
  write_script(bin / "orvane-image-to-pdf", "env >&2\nexit 1\n");
  write_script(bin / "soffice",
               "env >&2\n"
               "case \"$(env)\" in *server-secret-4711*|*ORVANE_DATA_DIR*) exit 1;; esac\n"
               "case \"$HOME\" in /tmp/orvane-job-*) ;; *) exit 1;; esac\n"
               "[ \"$PATH\" = /usr/bin:/bin ] || exit 1\n");
  ServerFixture server({.auto_print = true,
                        .env = {{"ORVANE_LIBREOFFICE", (bin / "soffice").string()},
                                {"ORVANE_SERVER_ONLY", "server-secret-4711"}},
                        .program = (bin / "orvane-edge-server").string()});
  for (const char* file_name : {"季度报告.docx", "照片.jpg"}) {
    SCOPED_TRACE(file_name);
    MultipartForm form;
    form.file("files", file_name, contents_of(file_name), "");
    auto answer = server.post_form("/api/upload", form);
    ASSERT_EQ(answer.status, 202) << answer.body;
    const json failed = wait_for_status(server, body_json(answer)["jobs"][0]["id"], "failed", 30s);
    const std::string told = failed["statusMessage"];
    if (std::string_view(file_name).ends_with(".docx")) {
      EXPECT_EQ(told, "LibreOffice: LibreOffice 没有生成可打印的 PDF");
      continue;
    }
    EXPECT_NE(told.find("HOME=/tmp/orvane-job-"), std::string::npos) << told;
    EXPECT_NE(told.find("PATH=/usr/bin:/bin"), std::string::npos) << told;
    EXPECT_EQ(told.find("server-secret-4711"), std::string::npos) << told;
    EXPECT_EQ(told.find("ORVANE_DATA_DIR"), std::string::npos) << told;
  }
  expect_settled(server);
}

// The server's own means fail: the examination program cannot be run inside
// the sandbox (its interpreter is nowhere), or what holds every converter
// refuses to (a stand-in orvane-confine). A PDF's page count, and with it the
// job and the upload of a confirmed preview, fail in the server's words and
// the log says why; no PDF is called damaged, no picture undecodable.
TEST(ServersOwnMeans, FailJobsAndUploadsInTheServersWordsNotTheDocuments) {
  struct Case {
    const char* name;
    // The helper program replaced in the server's folder, and its stand-in.
    const char* program;
    std::string stand_in;
    // What a picture job says before the picture tool's path; none: it
    // converts, and the count of its PDF fails.
    const char* picture;
  };
  const std::vector<Case> cases = {
      {"the examination program cannot be run inside the sandbox", "orvane-pdf-examine",
       "#!/nonexistent/interpreter\n", ""},
      {"nothing can be held", "orvane-confine",
       "#!/bin/sh\necho 'orvane-confine: landlock_restrict_self: Operation not permitted' >&2\n"
       "exit 127\n",
       "无法在沙箱中启动 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path bin = fs::path(dir.path()) / "bin";
    fs::create_directory(bin);
    link_server_into(bin);
    const fs::path tool = bin / "orvane-image-to-pdf";
    fs::create_hard_link(fs::path(testing::server_program()).parent_path() / tool.filename(), tool);
    // A link to the build's program: replaced, not written through.
    fs::remove(bin / c.program);
    std::ofstream(bin / c.program) << c.stand_in;
    fs::permissions(bin / c.program, fs::perms::owner_all);
    ServerFixture server({.auto_print = true, .program = (bin / "orvane-edge-server").string()});

    MultipartForm prepared;
    prepared.file("files", "季度报告.docx", testing::office_documents::TEXT, "")
        .file("preparedFiles", "0.pdf", testing::make_pdf(1), "application/pdf");
    const auto refused = server.post_form("/api/upload-prepared", prepared);
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(error_of(refused), "服务器错误");

    MultipartForm form;
    form.file("files", "报告.pdf", testing::make_pdf(1), "application/pdf")
        .file("files", "照片.jpg", contents_of("照片.jpg"), "");
    const auto answer = server.post_form("/api/upload", form);
    ASSERT_EQ(answer.status, 202) << answer.body;
    const json jobs = body_json(answer)["jobs"];
    EXPECT_EQ(wait_for_status(server, jobs[0]["id"], "failed", 30s)["statusMessage"],
              "PDF 页数统计任务异常");
    EXPECT_EQ(wait_for_status(server, jobs[1]["id"], "failed", 30s)["statusMessage"],
              *c.picture == '\0' ? std::string("PDF 页数统计任务异常") : c.picture + tool.string());
    EXPECT_TRUE(eventually(
        [&] { return server.log().find("PDF 检查程序没有运行完成") != std::string::npos; },
        NOTICE_TIME))
        << server.log();
    expect_settled(server);
  }
}

}  // namespace
}  // namespace orvane::outside_faults
