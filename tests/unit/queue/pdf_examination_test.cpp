// The server's page counts with the real examination program, run confined as
// the server runs it: a table of PDFs, each counted in both wordings, and
// nothing of a run left behind.
#include "queue/page_count.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/hostile/hostile_documents.hpp"
#include "process/command_runner.hpp"
#include "queue/document_kind.hpp"
#include "queue/work_folders.hpp"
#include "support/child_process.hpp"
#include "support/own_programs.hpp"
#include "support/run_sync.hpp"
#include "support/sample_documents.hpp"
#include "unit/queue/pdf_maker.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
namespace hostile = testing::hostile;
using pdf_examine::Wording;

// A count's result: its pages, or its message ("{path}" stands for the
// document's path) and, where given, its one cause.
struct Expected {
  std::optional<std::uint32_t> pages;
  std::string message = {};
  std::optional<std::string> cause = std::nullopt;
};

struct CountCase {
  std::string name;
  // Writes the document at the path (nothing: a missing file).
  std::function<void(const fs::path&)> make;
  Expected plain;
  Expected printable;
  // Changes what the server asks of the runner (a smaller cap, a shorter limit).
  std::function<void(process::CommandSpec&)> limits = {};
  // The program to run instead of the examination program.
  std::optional<fs::path> program = std::nullopt;
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::function<void(const fs::path&)> bytes(std::function<std::string()> make) {
  return [make](const fs::path& path) { write_bytes(path, make()); };
}

std::string replaced(std::string text, const fs::path& path) {
  const auto at = text.find("{path}");
  if (at != std::string::npos) text.replace(at, 6, path.string());
  return text;
}

class PdfExaminationTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return fs::path(dir_.path()) / name; }

  PdfExaminer examiner(const CountCase& c) const {
    process::CommandRunner run = process::default_command_runner();
    if (c.limits) {
      run = [limits = c.limits](process::CommandSpec spec) {
        limits(spec);
        return process::run_command(std::move(spec));
      };
    }
    return PdfExaminer{c.program.value_or(testing::pdf_examine_program()), run, pool_, data_dir_};
  }

  // The examinations' work folders that this test's server made.
  std::vector<std::string> work_folders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(conversion_temp_root())) {
      const std::string name = entry.path().filename();
      if (!name.starts_with(PDF_EXAMINATION_FOLDER_PREFIX)) continue;
      std::ifstream owner(entry.path() / WORK_FOLDER_OWNER_FILE);
      std::string text;
      std::getline(owner, text, '\0');
      if (text == data_dir_->string()) found.push_back(name);
    }
    return found;
  }

  void expect(const Result<std::uint32_t>& count, const Expected& expected, const fs::path& path) {
    if (expected.pages) {
      ASSERT_TRUE(count) << count.error().report();
      EXPECT_EQ(*count, *expected.pages);
      return;
    }
    ASSERT_FALSE(count) << *count;
    EXPECT_EQ(count.error().message(), replaced(expected.message, path));
    if (expected.cause) {
      ASSERT_EQ(count.error().causes().size(), 1u) << count.error().report();
      EXPECT_EQ(count.error().causes()[0], replaced(*expected.cause, path));
    }
  }

  testing::TempDir dir_;
  database::DataDir data_dir_ = std::make_shared<const fs::path>(file("data"));
  runtime::BlockingPool pool_ = runtime::make_blocking_pool(2);
};

TEST_F(PdfExaminationTest, EachPdfIsCountedOrRefusedInTheWordsOfItsCaller) {
  const std::string program = testing::pdf_examine_program().string();
  const std::string damaged(pdf_examine::PDF_DAMAGED_MESSAGE);
  const std::vector<CountCase> cases = {
      {"an ordinary PDF", bytes([] { return testing::make_pdf(3); }), {3}, {3}},
      {"an empty page tree",
       [](const fs::path& path) { testing::make_pdf(path, 0); },
       {std::nullopt, "PDF 不包含可打印页面"},
       {std::nullopt, "PDF 不包含可打印页面"}},
      {"a PDF that opens only with a password",
       [](const fs::path& path) {
         const fs::path plain = path.parent_path() / "plain.pdf";
         testing::make_pdf(plain, 2);
         testing::ChildOptions options;
         options.args = {"--encrypt", "user", "owner", "256", "--", plain.string(), path.string()};
         ASSERT_EQ(testing::run_child("/usr/bin/qpdf", options).exit_status, 0);
       },
       {std::nullopt, "无法解析 {path}"},
       {std::nullopt, "PDF 已加密，无法打印"}},
      {"no PDF at all",
       bytes([] { return std::string("just some notes\n"); }),
       {std::nullopt, "无法解析 {path}"},
       {std::nullopt, damaged}},
      {"a missing file",
       [](const fs::path&) {},
       {std::nullopt, "无法解析 {path}", "No such file or directory (os error 2)"},
       {std::nullopt, "无法读取要打印的 PDF 文件", "No such file or directory (os error 2)"}},
      {"a page tree whose stream unpacks to 64 MiB",
       bytes([] { return hostile::object_stream_pdf(64ULL << 20); }),
       {std::nullopt, "无法解析 {path}", "一个数据流解码后超过 16 MB"},
       {std::nullopt, damaged, "一个数据流解码后超过 16 MB"}},
      {"a cross-reference stream with 4 KB after its end",
       bytes([] { return hostile::pdf_with_appended_tail(74, 4096); }),
       {74},
       {74}},
      // More pages than the PDF library could hold under the cap, written
      // plainly or in object streams (with links, as PDF producers write
      // them), or a tree too deep for the library's recursive walk: the
      // program reads the tree without holding the pages.
      {"60,000 pages written plainly",
       bytes([] { return testing::make_pdf(60000); }),
       {60000},
       {60000}},
      {"1,000 pages with 40 links each, in object streams",
       bytes([] { return hostile::pdf_with_links(1000, 40); }),
       {1000},
       {1000}},
      {"200,000 pages in object streams",
       bytes([] { return hostile::pages_in_object_streams(200000); }),
       {200000},
       {200000}},
      {"a page tree 30,000 nodes deep",
       bytes([] { return hostile::deep_page_tree(30000); }),
       {1},
       {1}},
      {"more pages than a PDF may have",
       bytes([] { return hostile::page_listed(pdf_examine::MAX_PDF_PAGES + 1); }),
       {std::nullopt, "PDF 页数超出支持范围"},
       {std::nullopt, "PDF 页数超出支持范围"}},
      // A tree that the program leaves to the PDF library, which holds every
      // page.
      {"more pages than the memory cap holds",
       bytes([] { return hostile::pages_left_to_the_library(20000); }),
       {std::nullopt, "无法解析 {path}"},
       {std::nullopt, damaged},
       [](process::CommandSpec& spec) { spec.memory_limit = 24ULL << 20; }},
      {"a count past the time limit",
       bytes([] { return hostile::pages_left_to_the_library(20000); }),
       {std::nullopt, "无法解析 {path}", program + " 执行超时"},
       {std::nullopt, damaged, program + " 执行超时"},
       [](process::CommandSpec& spec) { spec.timeout = std::chrono::milliseconds(100); }},
      {"a program that cannot be started",
       bytes([] { return testing::make_pdf(1); }),
       {std::nullopt, "PDF 页数统计任务异常"},
       {std::nullopt, "PDF 页数统计任务异常"},
       {},
       fs::path("/nonexistent/orvane-pdf-examine")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file("document.pdf");
    std::error_code ignored;
    fs::remove(path, ignored);
    c.make(path);
    expect(testing::run_sync(spawn_pdf_page_count(examiner(c), path, Wording::plain)), c.plain,
           path);
    expect(testing::run_sync(spawn_pdf_page_count(examiner(c), path, Wording::printable)),
           c.printable, path);
  }
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

// The count tells where the PDF it read ends when it left out what follows
// the last "%%EOF" line, so that the worker prints only that part.
TEST_F(PdfExaminationTest, ACountReadUpToTheLastEofSaysWhereThatIs) {
  const std::string whole = hostile::pdf_with_appended_tail(74, 0);
  write_bytes(file("tail.pdf"), hostile::pdf_with_appended_tail(74, 4096));
  write_bytes(file("whole.pdf"), whole);
  const CountCase plain{"", {}, {}, {}};
  auto tail = testing::run_sync(examine_page_count(examiner(plain), file("tail.pdf")));
  ASSERT_TRUE(tail) << tail.error().report();
  EXPECT_EQ(tail->pages, 74u);
  EXPECT_EQ(tail->read_up_to, whole.size());
  auto read_whole = testing::run_sync(examine_page_count(examiner(plain), file("whole.pdf")));
  ASSERT_TRUE(read_whole) << read_whole.error().report();
  EXPECT_EQ(read_whole->pages, 74u);
  EXPECT_EQ(read_whole->read_up_to, std::nullopt);
}

}  // namespace
}  // namespace orvane::queue
