// Jobs that cannot be printed end "failed" with a message in the user's
// words, leave no work folder or partial file behind, and the worker goes on
// with the next job.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <png.h>

#include "integration/image_to_pdf/picture_makers.hpp"
#include "process/sandbox.hpp"
#include "queue/document_kind.hpp"
#include "support/child_process.hpp"
#include "support/private_cups.hpp"
#include "worker_fixture.hpp"

namespace orvane::queue::testing {
namespace {

using orvane::testing::PrivateCups;

// Work folders that hold a copy of a document with one of `contents`. Other
// tests may be converting in the shared temporary folder at the same time,
// so only the folders of this test's own documents count.
std::set<fs::path> work_folders_holding(const std::set<std::string>& contents) {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(conversion_temp_root())) {
    if (entry.path().filename().string().rfind(WORK_FOLDER_PREFIX, 0) != 0) continue;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
      if (file.is_regular_file(ec) && contents.count(read_bytes(file.path())) != 0) {
        found.insert(entry.path());
      }
    }
  }
  return found;
}

// A PDF that opens only with the password "user" (qpdf, AES-256).
std::string make_encrypted_pdf(const fs::path& scratch) {
  const fs::path plain = scratch / "plain.pdf", locked = scratch / "locked.pdf";
  std::ofstream(plain, std::ios::binary) << make_pdf();
  orvane::testing::ChildOptions options;
  // qpdf only warns about the small PDF's loose stream length.
  options.args = {"--warning-exit-0", "--encrypt", "user", "owner", "256", "--"};
  options.args.insert(options.args.end(), {plain.string(), locked.string()});
  const auto made = orvane::testing::run_child("/usr/bin/qpdf", options);
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return read_bytes(locked);
}

class WorkerBadInputTest : public WorkerFixture {
 protected:
  static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }
  static std::unique_ptr<PrivateCups> cups_;

  // A stand-in picture tool that answers like a tool refusing its input.
  fs::path refusing_tool(const std::string& complaint) {
    const fs::path tool = dir_ / "refusing-tool";
    std::ofstream(tool) << "#!/bin/sh\necho '" << complaint << "' >&2\nexit 3\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
  }

  // A stand-in picture tool that starts its temporary file beside the
  // output, as the real one does, and then works past any time limit.
  fs::path stalling_tool() {
    const fs::path tool = dir_ / "stalling-tool";
    std::ofstream(tool) << "#!/bin/sh\n"
                           ": > \"$(dirname \"$6\")/.orvane-image-to-pdf-Ab12Cd\"\n"
                           "exec sleep 60\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
  }
};
std::unique_ptr<PrivateCups> WorkerBadInputTest::cups_;

TEST_F(WorkerBadInputTest, EachBadJobFailsWithItsReasonAndTheNextJobIsPrinted) {
  std::string truncated = make_pdf();
  truncated.resize(truncated.find("xref"));  // no cross-reference table, no trailer
  // A photo whose transfer stopped halfway: a viewer draws its upper half.
  const auto photo = image_to_pdf_test::make_jpeg(300, 200, [](std::uint32_t x, std::uint32_t y) {
    return image_to_pdf_test::Rgb{static_cast<std::uint8_t>(x * 7),
                                  static_cast<std::uint8_t>(y * 13), 40};
  });
  const std::string cut_photo(photo.begin(),
                              photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2));

  // PDFs that CUPS could not print fail before CUPS, in words for their
  // owner: never with the server's path to the file.
  struct Case {
    JobSpec spec;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.name = "locked.pdf", .content = make_encrypted_pdf(dir_)}, "PDF 已加密，无法打印"},
      {{.name = "zero.pdf", .content = ""}, "PDF 文件已损坏或不是有效的 PDF，无法打印"},
      {{.name = "text.pdf", .content = "just some notes, not a PDF\n"},
       "PDF 文件已损坏或不是有效的 PDF，无法打印"},
      {{.name = "truncated.pdf", .content = truncated}, "PDF 文件已损坏或不是有效的 PDF，无法打印"},
      {{.name = "empty.pdf", .content = make_pdf(0)}, "PDF 不包含可打印页面"},
      {{.name = "cut.jpg", .content = cut_photo},
       "图片文件已损坏或无法解码（JPEG）：图片数据不完整，文件可能只有前面一部分"},
      {{.name = "gone.pdf", .printer = "Gone_Printer"}, "找不到打印机 Gone_Printer"},
      {{.name = "bad name.pdf", .printer = "no/such printer"}, "打印机名称无效"},
      {{.name = "notes.txt", .content = "plain text"}, "暂不支持 .txt 格式"},
      {{.name = "letter.docx", .content = "not really a document"},
       "Office 文件需要 LibreOffice 或 WPS 转成 PDF；PDF 和图片可以直接使用"},
  };
  // Each PDF is read once: a count that fails already says why in its
  // owner's words.
  auto counting = services();
  auto counts = std::make_shared<std::map<std::string, int>>();
  counting.run = [real = counting.run, tool = counting.pdf_tool,
                  counts](process::CommandSpec spec) {
    if (spec.program == tool && spec.args.size() == 2 && spec.args[0] == "count") {
      ++(*counts)[spec.args[1]];
    }
    return real(std::move(spec));
  };
  auto queue = start_worker(counting);
  std::vector<Uuid> ids;
  for (const auto& c : cases) {
    ids.push_back(add_job(c.spec));
    ASSERT_TRUE(queue.send(ids.back()).ok());
  }
  const Uuid good = add_job({.name = "good.pdf"});
  ASSERT_TRUE(queue.send(good).ok());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto failed = wait_for_status(ids[i], "failed");
    EXPECT_EQ(failed.status, database::JobStatus::failed)
        << cases[i].spec.name << ": " << failed.status_message;
    EXPECT_EQ(failed.status_message, cases[i].expected) << cases[i].spec.name;
    EXPECT_FALSE(failed.request_id.has_value());
    EXPECT_EQ(history(ids[i]).back(), "failed/" + failed.status_message);
    EXPECT_FALSE(fs::exists(prepared_folder(ids[i]))) << cases[i].spec.name;
  }
  EXPECT_EQ(wait_for_status(good, "completed").status, database::JobStatus::completed);
  EXPECT_TRUE(work_folders_holding({"not really a document"}).empty());
  // Every PDF, the good one too, and each once.
  const auto pdfs = std::count_if(cases.begin(), cases.end(),
                                  [](const Case& c) { return c.spec.name.ends_with(".pdf"); });
  EXPECT_EQ(counts->size(), static_cast<std::size_t>(pdfs) + 1);
  for (const auto& [document, runs] : *counts) EXPECT_EQ(runs, 1) << document;
}

TEST_F(WorkerBadInputTest, PictureToolKilledAtItsTimeLimitLeavesNoFilesBehind) {
  auto stalling = services();
  stalling.image_tool = stalling_tool();
  stalling.run = [real = stalling.run](process::CommandSpec spec) {
    spec.timeout = std::chrono::seconds(1);
    return real(std::move(spec));
  };
  const Uuid slow = add_job({.name = "slow.png", .content = make_png()});
  auto queue = start_worker(stalling);
  ASSERT_TRUE(queue.send(slow).ok());
  const auto failed = wait_for_status(slow, "failed");
  EXPECT_EQ(failed.status_message, stalling.image_tool.string() + " 执行超时");
  // The tool's temporary file went with the job's output folder.
  EXPECT_FALSE(fs::exists(prepared_folder(slow)));
  EXPECT_TRUE(fs::is_empty(*data_dir_ / "prepared"));
}

TEST_F(WorkerBadInputTest, PictureThatIsNoPictureFailsWithTheToolsComplaint) {
  const Uuid fake = add_job({.name = "fake.png", .content = "this is not a picture"});
  const Uuid json = add_job({.name = "odd.jpg", .content = make_png()});
  const Uuid good = add_job({.name = "fine.pdf"});

  auto queue = start_worker(services());
  ASSERT_TRUE(queue.send(fake).ok());
  const auto failed = wait_for_status(fake, "failed");
  EXPECT_EQ(failed.status, database::JobStatus::failed);
  EXPECT_FALSE(failed.status_message.empty());
  EXPECT_FALSE(fs::exists(prepared_folder(fake)));

  // A tool that reports its error as a JSON object: its "message" is stored.
  auto json_tool = services();
  json_tool.image_tool = refusing_tool(R"({"message":"图片无法读取","code":3})");
  auto second = start_worker(json_tool);
  ASSERT_TRUE(second.send(json).ok());
  ASSERT_TRUE(second.send(good).ok());
  EXPECT_EQ(wait_for_status(json, "failed").status_message, "图片无法读取");
  EXPECT_FALSE(fs::exists(prepared_folder(json)));
  EXPECT_EQ(wait_for_status(good, "completed").status, database::JobStatus::completed);
}

// The picture tool works on the programs and libraries and its picture
// alone: a stand-in that looks for fonts' configuration and for devices sees
// none, and the real tool still converts every kind of picture there.
TEST_F(WorkerBadInputTest, ThePictureToolSeesOnlyTheLibrariesAndItsPictureAndConvertsEveryKind) {
  namespace pictures = image_to_pdf_test;
  auto looking = services();
  looking.image_tool = dir_ / "looking-tool";
  std::ofstream(looking.image_tool)
      << "#!/bin/sh\nseen=\n"
         "for p in /etc/fonts/fonts.conf /var/cache/fontconfig /dev/null /dev/urandom; do\n"
         "  [ -e \"$p\" ] && seen=\"$seen $p\"\ndone\n"
         "echo \"sees:${seen:- nothing of them}\" >&2\nexit 3\n";
  fs::permissions(looking.image_tool, fs::perms::owner_all);
  const Uuid look = add_job({.name = "look.png", .content = make_png()});
  // Landlock alone refuses opening what lies outside the view but still
  // lets a program see that it exists: only the sandbox hides it.
  if (process::sandbox_support().wall == process::ConfinementWall::sandbox) {
    auto queue = start_worker(looking);
    ASSERT_TRUE(queue.send(look).ok());
    EXPECT_EQ(wait_for_status(look, "failed").status_message, "sees: nothing of them");
  }

  const auto text = [](const pictures::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  const auto blue = pictures::solid({20, 60, 200});
  pictures::write_tiff(dir_ / "made.tif", 40, 30, {blue, blue});
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"photo.jpg", text(pictures::make_jpeg(40, 30, blue))},
      {"drawing.png", text(pictures::make_png(40, 30, blue, {.color_type = PNG_COLOR_TYPE_RGB}))},
      {"scan.tif", read_bytes(dir_ / "made.tif")},
      {"old.bmp", text(pictures::make_bmp(40, 30, blue, false))},
      {"IMG_0001.HEIC", read_bytes(fs::path(ORVANE_HEIC_SAMPLES) / "plain.heic")},
  };
  auto queue = start_worker(services());
  std::vector<Uuid> ids;
  for (const auto& [name, content] : kinds) {
    ids.push_back(add_job({.name = name, .content = content}));
    ASSERT_TRUE(queue.send(ids.back()).ok());
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto printed = wait_for_status(ids[i], "completed");
    EXPECT_EQ(printed.status, database::JobStatus::completed)
        << kinds[i].first << ": " << printed.status_message;
    EXPECT_EQ(printed.page_count, kinds[i].first == "scan.tif" ? 2u : 1u) << kinds[i].first;
  }
}

TEST(FailureText, TakesTheMessageOfAJsonObjectOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"message":"x","code":1})", "x"},
      {"plain words", "plain words"},
      {R"(["message","x"])", R"(["message","x"])"},
      {R"({"message":5})", R"({"message":5})"},
      {R"({"message":"a","message":"b"})", R"({"message":"a","message":"b"})"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(failure_text(Error(text).caused_by("cause")), expected) << text;
  }
  EXPECT_EQ(failure_text(Error("outer").caused_by("inner")), "outer");
}

// Without a scheduler that answers, no printer is known.
class WorkerWithoutCupsTest : public WorkerFixture {
 protected:
  void SetUp() override {
    const std::string closed = "127.0.0.1:" + std::to_string(orvane::testing::free_tcp_port());
    ::setenv("CUPS_SERVER", closed.c_str(), 1);
    WorkerFixture::SetUp();
  }
  void TearDown() override {
    WorkerFixture::TearDown();
    ::unsetenv("CUPS_SERVER");
  }
};

TEST_F(WorkerWithoutCupsTest, JobFailsAndTheNextOneIsTakenToo) {
  const Uuid first = add_job({});
  const Uuid second = add_job({.name = "second.pdf"});
  auto queue = start_worker(services());
  ASSERT_TRUE(queue.send(first).ok());
  ASSERT_TRUE(queue.send(second).ok());
  for (const Uuid& id : {first, second}) {
    const auto failed = wait_for_status(id, "failed");
    EXPECT_EQ(failed.status_message, "找不到打印机 Test_Printer");
  }
}

}  // namespace
}  // namespace orvane::queue::testing
