// The server's page counts with the real examination program, run confined as
// the server runs it: a table of PDFs, each counted in both wordings, and
// nothing of a run left behind.
#include "queue/page_count.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/hostile/hostile_documents.hpp"
#include "process/command_runner.hpp"
#include "process/sandbox.hpp"
#include "queue/document_kind.hpp"
#include "queue/work_folders.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/own_programs.hpp"
#include "support/run_sync.hpp"
#include "support/sample_documents.hpp"
#include "support/user_namespace.hpp"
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
      if (work_folder_made_for(entry.path(), *data_dir_)) found.push_back(name);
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
  const std::string task_failed(PAGE_COUNT_TASK_FAILED);
  // A program that orvane-confine cannot run (its interpreter is nowhere),
  // and one that refuses its command line as ours does.
  const fs::path uninterpretable = file("uninterpretable");
  std::ofstream(uninterpretable) << "#!/nonexistent/interpreter\n";
  const fs::path refusing = file("refusing");
  std::ofstream(refusing) << "#!/bin/sh\necho 'usage: orvane-pdf-examine count PDF' >&2\nexit 2\n";
  for (const auto& path : {uninterpretable, refusing}) {
    fs::permissions(path, fs::perms::owner_all);
  }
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
       {std::nullopt, task_failed},
       {std::nullopt, task_failed},
       {},
       fs::path("/nonexistent/orvane-pdf-examine")},
      // The server's means failed: nothing is known of the PDF.
      {"a program that orvane-confine cannot run",
       bytes([] { return testing::make_pdf(1); }),
       {std::nullopt, task_failed,
        "orvane-confine: cannot run " + uninterpretable.string() + ": No such file or directory"},
       {std::nullopt, task_failed},
       {},
       uninterpretable},
      {"a program that refuses its command line",
       bytes([] { return testing::make_pdf(1); }),
       {std::nullopt, task_failed, "usage: orvane-pdf-examine count PDF"},
       {std::nullopt, task_failed},
       {},
       refusing},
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

// The sandbox cannot start (this test runs again in a user namespace that,
// once the sandbox was found working, may make no further ones): the count
// fails in the server's words, whichever wording is asked for, and says why
// in the log; the PDF is not called damaged.
TEST_F(PdfExaminationTest, ACountWhoseSandboxCannotStartIsTheServersFailure) {
  if (std::getenv("ORVANE_TEST_BREAK_SANDBOX") == nullptr) {
    if (process::sandbox_support().wall != process::ConfinementWall::sandbox) {
      GTEST_SKIP() << "no sandbox here";
    }
    const auto inner = testing::run_again_in_user_namespace(
        "PdfExaminationTest.ACountWhoseSandbox*", "", {{"ORVANE_TEST_BREAK_SANDBOX", "1"}});
    if (!inner) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(inner->exit_status, 0) << inner->out << inner->err;
    EXPECT_TRUE(testing::passed_in(
        *inner, "PdfExaminationTest.ACountWhoseSandboxCannotStartIsTheServersFailure"))
        << inner->out;
    return;
  }
  ASSERT_EQ(process::sandbox_support().wall, process::ConfinementWall::sandbox);
  ASSERT_TRUE(testing::forbid_new_user_namespaces());
  const fs::path path = file("document.pdf");
  write_bytes(path, testing::make_pdf(2));
  testing::LogCapture log;
  for (const auto wording : {Wording::plain, Wording::printable}) {
    auto count = testing::run_sync(spawn_pdf_page_count(examiner({}), path, wording));
    ASSERT_FALSE(count) << *count;
    EXPECT_EQ(count.error().message(), PAGE_COUNT_TASK_FAILED);
    ASSERT_EQ(count.error().causes().size(), 1u);
    EXPECT_EQ(count.error().causes()[0].rfind("bwrap: ", 0), 0u) << count.error().report();
  }
  EXPECT_EQ(log.count({"ERROR", "PDF 检查程序没有运行完成", "sandbox_failed"}), 2u);
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::queue
