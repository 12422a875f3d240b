// The converter-output check and the finishing copy with its blank-page step.
#include "queue/conversion_check.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/log.hpp"
#include "fixtures/office/pdf_builder.hpp"
#include "process/command_runner.hpp"
#include "support/child_process.hpp"
#include "support/own_programs.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Drives one coroutine to completion on the calling thread. co_spawn only queues the task, so
// io.run() has to come before future.get(); the other way round, get() would wait for work that
// nothing is running. An exception thrown inside the task comes out of get() and fails the test.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

class ConversionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_filter("orvane_vivo_server=info");
    log::set_capture(&lines_);
  }
  // The capture holds a pointer to lines_, so it is detached here, before the fixture's members
  // are destroyed.
  void TearDown() override { log::set_capture(nullptr); }
  std::string file(const std::string& name) { return dir_.path() + "/" + name; }
  // Matches a substring of a single captured line. Separate calls may be satisfied by different
  // lines, so they do not prove that two texts were logged together.
  bool logged(const std::string& text) {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The real examination program; its work folders are marked with the test's folder.
  PdfExaminer examiner() {
    return PdfExaminer{testing::pdf_examine_program(), process::default_command_runner(), pool_,
                       std::make_shared<const fs::path>(dir_.path())};
  }

  testing::TempDir dir_;
  runtime::BlockingPool pool_ = runtime::make_blocking_pool(2);
  std::vector<std::string> lines_;
};

TEST_F(ConversionCheckTest, OutputThatIsMissingEmptyOrNoFileFailsWithTheLabel) {
  { std::ofstream(file("empty.pdf")); }
  fs::create_directory(file("folder.pdf"));
  // A confined converter's link to a file it cannot read itself: taking it
  // would read the file for it.
  testing::write_pdf(file("elsewhere.pdf"), {testing::text_page("not the converter's")});
  // The link leads to a well-formed one-page PDF, so a refusal can only come from the link itself,
  // not from what it points to.
  fs::create_symlink(file("elsewhere.pdf"), file("link.pdf"));
  struct Case {
    std::string path;
    bool has_cause;
  };
  // Only the missing path is expected to carry an underlying cause. The other three exist and are
  // refused for what they are.
  for (const auto& c : {Case{file("missing.pdf"), true}, Case{file("empty.pdf"), false},
                        Case{file("folder.pdf"), false}, Case{file("link.pdf"), false}}) {
    SCOPED_TRACE(c.path);
    auto checked = run(check_converted_pdf(pool_, c.path, "LibreOffice"));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message(), "LibreOffice 没有生成可打印的 PDF");
    EXPECT_EQ(checked.error().causes().size(), c.has_cause ? 1u : 0u);
    // The cases share one target path, so a file left behind by one of them would also fail the
    // cases after it.
    auto finished = run(finish_conversion(examiner(), c.path, file("target.pdf"), "WPS"));
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error().message(), "WPS 没有生成可打印的 PDF");
    EXPECT_FALSE(fs::exists(file("target.pdf")));
  }
  { std::ofstream(file("one-byte.pdf")) << "x"; }
  // A single byte that is no PDF passes: the check draws its line between 0 bytes and 1, and does
  // not judge the content.
  EXPECT_TRUE(run(check_converted_pdf(pool_, file("one-byte.pdf"), "图片转换")).ok());
}

TEST_F(ConversionCheckTest, FinishCopiesReplacesTheTargetAndRemovesBlankInnerPages) {
  testing::write_pdf(file("out.pdf"),
                     {testing::text_page("a"), testing::empty_page(), testing::text_page("c")});
  // 0604 is an unlikely default for a new file, so finding it on the target later shows that the
  // mode came from the source.
  ASSERT_EQ(::chmod(file("out.pdf").c_str(), 0604), 0);
  const auto source_before = read_file(file("out.pdf"));
  { std::ofstream(file("target.pdf")) << "an older file at the target"; }

  auto finished =
      run(finish_conversion(examiner(), file("out.pdf"), file("target.pdf"), "LibreOffice"));
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  // Three pages with a blank second one leave 3 - 1 = 2, which agrees with removed=1 in the log.
  EXPECT_EQ(testing::pdf_page_count(file("target.pdf")), 2u);
  EXPECT_EQ(read_file(file("out.pdf")), source_before);
  struct stat st {};
  ASSERT_EQ(::stat(file("target.pdf").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_TRUE(logged("已移除文档转换产生的空白内页"));
  EXPECT_TRUE(logged("provider=LibreOffice"));
  EXPECT_TRUE(logged("removed=1"));
}

TEST_F(ConversionCheckTest, GarbageOutputIsKeptAsTheConverterMadeItWithAWarning) {
  { std::ofstream(file("out.pdf")) << "%PDF-1.4 but nothing else"; }
  auto finished = run(finish_conversion(examiner(), file("out.pdf"), file("target.pdf"), "WPS"));
  ASSERT_TRUE(finished.ok()) << finished.error().message();
  EXPECT_EQ(read_file(file("target.pdf")), "%PDF-1.4 but nothing else");
  EXPECT_TRUE(logged("无法检查文档转换的空白页，保留原始转换结果"));
  EXPECT_TRUE(logged("provider=WPS"));
  // The warning names the target, not out.pdf, so the examination runs on the finished copy.
  EXPECT_TRUE(logged("无法检查转换后的 PDF：" + file("target.pdf")));
}

}  // namespace
}  // namespace orvane::queue
