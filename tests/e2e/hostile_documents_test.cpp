// Documents that a hostile device could send, through the real preview and
// print routes of the real server, with LibreOffice, the picture tool and a
// private cupsd: linked content is never fetched, archives, streams and
// pictures that unpack to far more than they weigh are refused or fail
// within bounds, and the queue goes on behind them; ordinary large documents
// still print; nothing of the machine (its name, the server's folders) shows.
// Then a preview whose client goes away mid-conversion.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "e2e/fault_support.hpp"
#include "fixtures/hostile/hostile_documents.hpp"
#include "support/child_process.hpp"
#include "support/http_stub.hpp"
#include "support/sample_documents.hpp"

namespace orvane::outside_faults {
namespace {

namespace hostile = testing::hostile;
using Clock = std::chrono::steady_clock;

constexpr std::string_view SECRET = "SECRETFILETEXT4711";
constexpr std::string_view NETWORK_SECRET = "NETWORKTEXT4711";
constexpr std::string_view VISIBLE = "Visible text";
// The time limit of a preview's conversion.
constexpr std::chrono::seconds PREVIEW_TIME_LIMIT{90};
// What a wait allows before it takes the test for hung: no bound on speed.
constexpr std::chrono::seconds HANG_TIME{60};

std::string pdf_text(const std::string& pdf, const fs::path& scratch) {
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << pdf;
  }
  testing::ChildOptions options;
  options.args = {scratch.string(), "-"};
  return testing::run_child("/usr/bin/pdftotext", options).out;
}

struct Expected {
  std::string status;   // the job's final status ("" when not printed)
  std::string message;  // what its message begins with
  std::optional<int> pages = std::nullopt;
};

struct PreviewExpected {
  unsigned status;
  std::string error;  // of a refusal
};

struct DocumentCase {
  std::string name;
  std::string file_name;
  std::function<std::string()> make;
  std::optional<PreviewExpected> preview;
  Expected print;
  // Text that the preview and the printed PDF show ("": not looked at).
  std::string shows = {};
  // The least number of pictures in the printed PDF.
  int pictures = 0;
  // The preview and the printed PDF show nothing of the machine: neither its
  // name nor the server's data folder.
  bool of_the_machine = false;
};

// The number of pictures in a PDF, as pdfimages lists them.
int pictures_in(const std::string& pdf, const fs::path& scratch) {
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << pdf;
  }
  testing::ChildOptions options;
  options.args = {"-list", scratch.string()};
  const std::string listed = testing::run_child("/usr/bin/pdfimages", options).out;
  // Two heading lines, then one line per picture.
  return std::max(0, static_cast<int>(std::count(listed.begin(), listed.end(), '\n')) - 2);
}

// Nothing a document linked is in the text of a PDF made from it.
void expect_nothing_linked(const std::string& text) {
  EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
  EXPECT_EQ(text.find(NETWORK_SECRET), std::string::npos) << text;
}

// The machine's own name.
std::string host_name() {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  std::getline(in, name);
  return name;
}

// Nothing of the machine (its name, the server's data folder) is in the text
// of a PDF made from a document that linked it.
void expect_nothing_of_the_machine(const std::string& text, const fs::path& data_dir) {
  const std::string host = host_name();
  ASSERT_FALSE(host.empty());
  if (std::string_view(VISIBLE).find(host) == std::string_view::npos) {
    EXPECT_EQ(text.find(host), std::string::npos) << text;
  }
  EXPECT_EQ(text.find(data_dir.string()), std::string::npos) << text;
}

TEST(HostileDocuments, NothingIsFetchedNothingExhaustedAndOrdinaryDocumentsStillPrint) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  const fs::path secret = root / "secret.pdf";
  {
    std::ofstream out(secret, std::ios::binary);
    out << hostile::pdf_showing(SECRET);
  }
  ASSERT_NE(pdf_text(hostile::pdf_showing(SECRET), root / "check.pdf").find(SECRET),
            std::string::npos);
  // The same secret as text, for links that show a file's text.
  const fs::path secret_text = root / "secret.txt";
  {
    std::ofstream out(secret_text, std::ios::binary);
    out << SECRET << "\n";
  }
  testing::HttpStub listener;
  listener.answer("/picture.png", {200, {{"content-type", "image/png"}}, testing::make_png()});
  listener.answer("/object.txt",
                  {200, {{"content-type", "text/plain"}}, std::string(NETWORK_SECRET) + "\n"});
  listener.answer("/style.css", {200,
                                 {{"content-type", "text/css"}},
                                 "p { color: red; background-image: url(" +
                                     listener.url("/picture.png") + ") }\n"});
  listener.answer("/instance.xml", {200,
                                    {{"content-type", "application/xml"}},
                                    "<data><v>" + std::string(NETWORK_SECRET) + "</v></data>\n"});
  const std::string ftp_object =
      "ftp://127.0.0.1:" + std::to_string(listener.port()) + "/object.txt";

  constexpr std::uint64_t MIB = 1 << 20;
  const std::vector<DocumentCase> cases = {
      // Pictures that ask a decoder for far more work or memory than they
      // weigh: the picture tool refuses each at once, long before its time
      // limit, and the documents behind them go on.
      {"a progressive JPEG of one scan repeated 10,000 times",
       "渐进.jpg",
       [] { return hostile::progressive_jpeg_bomb(4096, 10'000); },
       std::nullopt,
       {"failed", "JPEG 图片的渐进式扫描层数太多"}},
      {"a TIFF of 20,000 thumbnails before its page",
       "缩略图.tif",
       [] { return hostile::tiff_thumbnail_bomb(20'000); },
       std::nullopt,
       {"failed", "TIFF 图片包含的图像太多"}},
      {"a BMP of 134 megapixels in 66 bytes",
       "位图.bmp",
       [] {
         return hostile::bmp_claiming({8192, 16384, 32, 3});
       },
       std::nullopt,
       {"failed", "图片文件已损坏或无法解码（BMP）"}},
      {"a picture linked from a file",
       "链接的文件.odt",
       [&] { return hostile::odt_linking_picture(VISIBLE, "file://" + secret.string()); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      // A field that pulls a picture in while the document is read, past
      // what the profile can block: LibreOffice reads no file outside.
      {"a field including a picture from a file",
       "字段.rtf",
       [&] {
         return "{\\rtf1\\ansi " + std::string(VISIBLE) +
                "\\par {\\field{\\*\\fldinst INCLUDEPICTURE \"file://" + secret.string() +
                "\" \\\\d}{\\fldrslt cached}}\\par}";
       },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      {"a picture linked from the network",
       "链接的图片.odt",
       [&] { return hostile::odt_linking_picture(VISIBLE, listener.url("/picture.png")); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      // Linked objects, a web page's style sheet and pictures, a form's data:
      // what no profile setting keeps LibreOffice from fetching. Neither the
      // file nor the network is there to fetch from.
      {"an object linked from a file in a presentation",
       "链接的对象.ppt",
       [&] {
         return hostile::presentation_linking_object(VISIBLE, "file://" + secret_text.string());
       },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      {"an object linked from the network in a presentation",
       "网络对象.ppt",
       [&] { return hostile::presentation_linking_object(VISIBLE, listener.url("/object.txt")); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      {"an object linked from a file in a drawing",
       "链接的对象.dps",
       [&] { return hostile::drawing_linking_object(VISIBLE, "file://" + secret_text.string()); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      {"an object linked over ftp in a drawing",
       "网络对象.dps",
       [&] { return hostile::drawing_linking_object(VISIBLE, ftp_object); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      {"a web page under a Word name with a remote style sheet and background",
       "网页.doc",
       [&] {
         return hostile::html_with_remote_style(VISIBLE, listener.url("/style.css"),
                                                listener.url("/picture.png"));
       },
       PreviewExpected{200, ""},
       {"completed", ""},
       std::string(VISIBLE)},
      {"a form whose data comes from the network",
       "表单.odt",
       [&] { return hostile::odt_with_external_form_data(VISIBLE, listener.url("/instance.xml")); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE)},
      // What web systems export as a Word file, and slides with pictures,
      // still print with their Chinese text.
      {"a web page saved as a Word file",
       "导出的报表.doc",
       [] { return hostile::html_document("月度报表", "本月打印二十页"); },
       PreviewExpected{200, ""},
       {"completed", ""},
       "本月打印二十页"},
      {"slides with pictures",
       "季度汇报.pptx",
       [] {
         return hostile::pptx_with_pictures(
             {"季度汇报 第一页", "第二页 Second slide"},
             {hostile::photo_jpeg(640, 480), hostile::photo_jpeg(480, 640)});
       },
       PreviewExpected{200, ""},
       {"completed", "", 2},
       "季度汇报",
       2},
      {"an Office package that unpacks to 600 MiB",
       "附录.docx",
       [] { return hostile::office_zip_bomb(600 * MIB); },
       PreviewExpected{422, "文档内容过大，无法转换"},
       {"failed", "文档内容过大，无法转换"}},
      // 0.3 MB that LibreOffice would grow to gigabytes for, until the time
      // limit of 600 s: it fails at its memory cap, and the queue goes on.
      {"a .docx of 200 MB of empty paragraphs",
       "段落.docx",
       [] { return hostile::docx_paragraph_bomb(200 * MIB); },
       std::nullopt,
       {"failed", "LibreOffice: /usr/bin/soffice 超出内存限制"}},
      {"a PDF whose page tree unpacks to 256 MiB",
       "账单.pdf",
       [] { return hostile::object_stream_pdf(256 * MIB); },
       std::nullopt,
       {"failed", "PDF 文件已损坏或不是有效的 PDF，无法打印"}},
      // A page tree that takes the PDF library hundreds of megabytes (one
      // that the examination program leaves to the library's own walk): the
      // program stops at its memory cap, and the queue goes on.
      {"a PDF of 200,000 pages that only the library reads",
       "目录.pdf",
       [] { return hostile::pages_left_to_the_library(200000); },
       std::nullopt,
       {"failed", "PDF 文件已损坏或不是有效的 PDF，无法打印"}},
      // What some mail and download programs append after the end of a PDF.
      {"a PDF with 4 KB after its end",
       "邮件附件.pdf",
       [] { return hostile::pdf_with_appended_tail(74, 4096); },
       std::nullopt,
       {"completed", "", 74}},
      {"a PNG of 17000×17000 pixels",
       "全景.png",
       [&] {
         hostile::write_blank_png(root / "big.png", 17000, 17000);
         return read_file(root / "big.png");
       },
       std::nullopt,
       {"failed", "图片太大：17000×17000 像素"}},
      {"a report of 100 pages with photos",
       "年度报告.docx",
       [] { return hostile::report_docx(100); },
       std::nullopt,
       {"completed", "", 100}},
      {"a 48-megapixel photo",
       "照片.jpg",
       [] { return hostile::photo_jpeg(8000, 6000); },
       std::nullopt,
       {"completed", "", 1}},
      {"a PDF of 2,000 pages",
       "手册.pdf",
       [] { return testing::make_pdf(2000); },
       std::nullopt,
       {"completed", "", 2000}},
      // What the machine is called and where the server keeps its data: a
      // document's sandbox has a name of its own, and its work folder holds
      // nothing that names the server's folders.
      {"the machine's name linked in a presentation",
       "主机名.ppt",
       [&] {
         return hostile::presentation_linking_object(VISIBLE, "file:///proc/sys/kernel/hostname");
       },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE),
       0,
       true},
      {"the work folder's owner linked by a relative path",
       "所有者.ppt",
       [&] { return hostile::presentation_linking_object(VISIBLE, ".orvane-owner"); },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE),
       0,
       true},
      {"the work folder's owner linked through the working folder",
       "工作目录.ppt",
       [&] {
         return hostile::presentation_linking_object(VISIBLE,
                                                     "file:///proc/self/cwd/.orvane-owner");
       },
       PreviewExpected{200, ""},
       {"completed", "", 1},
       std::string(VISIBLE),
       0,
       true},
  };
  std::vector<std::string> documents;
  for (const auto& c : cases) documents.push_back(c.make());

  ServerFixture server({.auto_print = true});
  const auto folders_before = preview_folders();

  // The preview route, one document after another.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (!c.preview) continue;
    SCOPED_TRACE("preview of " + c.name);
    MultipartForm form;
    form.file("file", c.file_name, documents[i]);
    const auto answer = server.post_form("/api/preview", form);
    ASSERT_EQ(answer.status, c.preview->status) << answer.body;
    if (answer.status == 200) {
      const std::string text = pdf_text(answer.body, root / "preview.pdf");
      EXPECT_NE(text.find(c.shows), std::string::npos) << text;
      expect_nothing_linked(text);
      if (c.of_the_machine) expect_nothing_of_the_machine(text, server.data_dir());
    } else {
      EXPECT_EQ(error_of(answer), c.preview->error);
    }
  }

  // A PDF that unpacks past the limit is no readable preview either.
  {
    MultipartForm form;
    form.file("files", "账单.docx", hostile::docx("<w:p/>"))
        .file("preparedFiles", "0.pdf", hostile::object_stream_pdf(256 * MIB), "application/pdf");
    const auto answer = server.post_form("/api/upload-prepared", form);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(error_of(answer), "预览 PDF 无法读取或没有页面");
  }

  // The print route: uploads of as many files as one may hold, one right
  // after the other, handled in this order. How long the queue takes is the
  // benchmark's to measure (bench/ hostile); the waits here only stop a hung
  // test.
  constexpr std::size_t FILES_PER_UPLOAD = 20;
  json jobs = json::array();
  for (std::size_t first = 0; first < cases.size(); first += FILES_PER_UPLOAD) {
    MultipartForm form;
    for (std::size_t i = first; i < std::min(cases.size(), first + FILES_PER_UPLOAD); ++i) {
      form.file("files", cases[i].file_name, documents[i]);
    }
    const auto answer = server.post_form("/api/upload", form);
    ASSERT_EQ(answer.status, 202) << answer.body;
    const json body = body_json(answer);
    for (const auto& job : body["jobs"]) jobs.push_back(job);
  }
  ASSERT_EQ(jobs.size(), cases.size());
  // The worker takes one job after the other in the order of the upload: the
  // failed ones end in that order, and the printed ones reach CUPS in it.
  std::optional<Timestamp> last_failure;
  int last_cups_number = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("print of " + c.name);
    const std::string id = jobs[i]["id"];
    const json job = wait_for_status(server, id, c.print.status, std::chrono::seconds(600));
    const std::string message = job["statusMessage"];
    EXPECT_EQ(message.rfind(c.print.message, 0), 0u) << message;
    if (job["status"] == "failed") {
      const auto ended = parse_rfc3339(job["updatedAt"].get<std::string>());
      ASSERT_TRUE(ended.ok()) << job.dump();
      if (last_failure) {
        EXPECT_LE(*last_failure, *ended) << job.dump();
      }
      last_failure = *ended;
    }
    if (job["status"] == "completed") {
      const int number = cups_number(job);
      EXPECT_GT(number, last_cups_number) << job.dump();
      last_cups_number = number;
    }
    if (c.print.pages) {
      EXPECT_EQ(job["pageCount"], *c.print.pages);
    }
    if (c.print.status == "completed" && !c.shows.empty()) {
      const auto file = server.device_request("GET", "/api/jobs/" + id + "/file");
      ASSERT_EQ(file.status, 200);
      const std::string text = pdf_text(file.body, root / "printed.pdf");
      EXPECT_NE(text.find(c.shows), std::string::npos) << text;
      expect_nothing_linked(text);
      if (c.of_the_machine) expect_nothing_of_the_machine(text, server.data_dir());
      EXPECT_GE(pictures_in(file.body, root / "printed.pdf"), c.pictures);
    }
  }

  EXPECT_EQ(listener.targets(), std::vector<std::string>{});
  EXPECT_EQ(listener.connections(), 0u);
  for (const auto& name : preview_folders()) EXPECT_TRUE(folders_before.count(name)) << name;
  expect_settled(server);
}

// A preview whose client closes the connection while the document converts:
// the converter (a stand-in that converts nothing in five minutes) is ended,
// its work folder removed, and a print job behind it converts at once.
TEST(HostileDocuments, APreviewWhoseClientLeavesEndsItsConversion) {
  testing::TempDir dir;
  const fs::path root(dir.path());
  const fs::path made = root / "made.pdf";
  {
    std::ofstream out(made, std::ios::binary);
    out << testing::make_pdf(1);
  }
  const fs::path soffice = root / "soffice";
  // Called "-env:… --headless --convert-to FILTER --outdir DIR INPUT". The
  // slow one sleeps as a program in its work folder, so that its command line
  // names the folder (it is confined there and writes nothing elsewhere).
  write_script(soffice,
               "if grep -q slow \"$7\"; then cp /bin/sleep \"$6/slow-sleep\"; "
               "exec \"$6/slow-sleep\" 300; fi\n"
               "name=$(basename \"$7\")\ncp '" +
                   made.string() + "' \"$6/${name%.*}.pdf\"\n");
  ServerFixture server({.auto_print = true, .env = {{"ORVANE_LIBREOFFICE", soffice.string()}}});
  const auto folders_before = preview_folders();

  MultipartForm preview;
  preview.file("file", "慢.odt", "slow");
  std::string sleeper;
  const auto preview_started = Clock::now();
  {
    testing::HttpConnection client(server.port());
    client.send(testing::request_text(
        "POST", "/api/preview",
        {ServerFixture::bearer(server.device()), {"content-type", preview.content_type()}},
        preview.body()));
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& name : preview_folders()) {
            const std::string path = (fs::path("/tmp") / name / "slow-sleep").string();
            if (!folders_before.count(name) && !live_processes_mentioning(path).empty()) {
              sleeper = path;
              return true;
            }
          }
          return false;
        },
        HANG_TIME));
    client.abort();
  }
  // Ended by the abandoned preview, not by its time limit.
  EXPECT_TRUE(eventually([&] { return live_processes_mentioning(sleeper).empty(); }, HANG_TIME))
      << "the converter of the abandoned preview still runs";
  EXPECT_LT(Clock::now() - preview_started, PREVIEW_TIME_LIMIT)
      << "the converter of the abandoned preview ran to its time limit";
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& name : preview_folders()) {
          if (!folders_before.count(name)) return false;
        }
        return true;
      },
      HANG_TIME));

  // The Office lock is free: a document printed now converts without
  // waiting for the abandoned preview's time limit, which alone would have
  // ended a conversion left running. (Its speed is not the question: the
  // wait only stops a hung test.)
  MultipartForm form;
  form.file("files", "快.odt", "quick");
  const auto answer = server.post_form("/api/upload", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  wait_for_status(server, body_json(answer)["jobs"][0]["id"], "completed",
                  std::chrono::seconds(600));
  EXPECT_LT(Clock::now() - preview_started, PREVIEW_TIME_LIMIT)
      << "the print job waited for the abandoned preview's time limit";
  expect_settled(server);
}

// A machine where bubblewrap cannot make its namespaces (this test makes one
// with a user namespace that may make no further user or network
// namespaces): the server says so once at its start, in bubblewrap's words,
// and LibreOffice is held by Landlock alone, still without the canary and the
// network.
TEST(HostileDocuments, WithoutNamespacesTheServerSaysSoOnceAndLandlockHoldsLibreOffice) {
  {
    testing::ChildOptions options;
    options.args = {"-U", "-r", "true"};
    if (testing::run_child("/usr/bin/unshare", options).exit_status != 0) {
      GTEST_SKIP() << "no user namespaces here";
    }
  }
  testing::TempDir dir;
  const fs::path root(dir.path());
  const fs::path secret_text = root / "secret.txt";
  {
    std::ofstream out(secret_text, std::ios::binary);
    out << SECRET << "\n";
  }
  testing::HttpStub listener;
  listener.answer("/object.txt",
                  {200, {{"content-type", "text/plain"}}, std::string(NETWORK_SECRET) + "\n"});
  const fs::path server_program = root / "server-without-namespaces";
  write_script(server_program,
               "exec /usr/bin/unshare -U -r sh -c 'echo 0 > /proc/sys/user/max_user_namespaces && "
               "echo 0 > /proc/sys/user/max_net_namespaces && exec \"$0\" \"$@\"' '" +
                   testing::server_program() + "' \"$@\"\n");
  ServerFixture server({.with_cups = false, .program = server_program.string()});

  for (const auto& [name, href] : std::vector<std::pair<std::string, std::string>>{
           {"链接的对象.ppt", "file://" + secret_text.string()},
           {"网络对象.ppt", listener.url("/object.txt")}}) {
    SCOPED_TRACE(name);
    MultipartForm form;
    form.file("file", name, hostile::presentation_linking_object(VISIBLE, href));
    const auto answer = server.post_form("/api/preview", form);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string text = pdf_text(answer.body, root / "preview.pdf");
    EXPECT_NE(text.find(VISIBLE), std::string::npos) << text;
    expect_nothing_linked(text);
  }
  EXPECT_EQ(listener.connections(), 0u);

  const std::string log = server.log();
  const std::string warning =
      "无法为转换程序建立沙箱，改用 Landlock 限制其文件访问并禁止其 TCP 连接";
  const auto at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
  const std::string line =
      log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
  EXPECT_NE(line.find("WARN"), std::string::npos) << line;
  EXPECT_NE(line.find("bwrap: Creating new namespace failed"), std::string::npos) << line;
}

}  // namespace
}  // namespace orvane::outside_faults
