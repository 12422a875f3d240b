// Office conversion with the real LibreOffice: documents made here become
// PDFs, Chinese text survives, an empty inner page goes, a document prints in
// the fonts the system gives it, and a run that passes its time limit leaves
// no process behind.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "fixtures/office/office_documents.hpp"
#include "fixtures/office/pdf_builder.hpp"
#include "integration/office/office_test_support.hpp"
#include "process/platform.hpp"
#include "queue/office_conversion.hpp"
#include "support/child_process.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::run_task;
using testing::write_text;

using namespace testing::office_documents;

std::string pdf_text(const fs::path& pdf) {
  testing::ChildOptions options;
  options.args = {pdf.string(), "-"};
  auto result = testing::run_child("/usr/bin/pdftotext", options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

std::string without_spaces(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
  return text;
}

class LibreOfficeTest : public ::testing::Test {
 protected:
  fs::path make_work(const std::string& name) {
    fs::path work = fs::path(dir_.path()) / name;
    fs::create_directory(work);
    return work;
  }
  fs::path soffice() const { return std::string(process::platform::DEFAULT_LIBREOFFICE_PROGRAM); }

  testing::TempDir dir_;
};

TEST_F(LibreOfficeTest, DocumentsOfEveryKindBecomePdfsWithTheirText) {
  ASSERT_TRUE(fs::exists(soffice())) << "LibreOffice is not installed (scripts/setup)";
  // A WPS tool that is there, but must never be started.
  const fs::path wps = fs::path(dir_.path()) / "wpscli";
  testing::write_script(wps, "exit 1\n");
  auto converters = testing::make_converters(soffice().string(), wps.string());
  std::vector<std::string> started;
  testing::note_programs(converters, started);

  struct Case {
    std::string file;
    const std::string* content;
    std::string subcommand;
    std::vector<std::string> texts;
    std::size_t pages;
    bool blank_page_removed;
  };
  const std::vector<Case> cases = {
      // The explicit empty page between the two pages is removed.
      {"letter.fodt", &TEXT, "word2pdf", {CHINESE, "Lastpageoftheletter"}, 2, true},
      {"budget.fods", &SHEET, "excel2pdf", {"月度预算Budget", "1234"}, 1, false},
      {"report.fodp", &SLIDES, "ppt2pdf", {"季度报告Quarterlyreport", "Secondslide"}, 2, false},
      {"supplies.csv", &CSV, "excel2pdf", {"Printerpaper20", "Inkcartridge3"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path work = make_work("work-" + c.file);
    const fs::path input = work / c.file;
    write_text(input, *c.content);
    const fs::path target = fs::path(dir_.path()) / (c.file + ".pdf");
    std::vector<std::string> lines;
    log::set_filter("orvane_vivo_server=info");
    log::set_capture(&lines);
    auto converted =
        run_task(convert_office_document(converters, input, work, target, c.subcommand, 120s));
    log::set_capture(nullptr);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    EXPECT_EQ(testing::pdf_page_count(target.string()), c.pages);
    const bool removal_logged =
        std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
          return line.find("已移除文档转换产生的空白内页") != std::string::npos &&
                 line.find("removed=1") != std::string::npos;
        });
    EXPECT_EQ(removal_logged, c.blank_page_removed);
    const std::string text = without_spaces(pdf_text(target));
    for (const auto& expected : c.texts) {
      EXPECT_NE(text.find(without_spaces(expected)), std::string::npos)
          << expected << " in " << text;
    }
    EXPECT_TRUE(testing::live_processes_mentioning(work.string()).empty());
  }
  EXPECT_EQ(started, std::vector<std::string>(cases.size(), soffice().string()));
}

// A caller whose document lies elsewhere (a benchmark's, say): the document is
// taken into the work folder, where LibreOffice can read it.
TEST_F(LibreOfficeTest, ADocumentOutsideTheWorkFolderIsTakenIntoIt) {
  const fs::path work = make_work("work");
  const fs::path input = fs::path(dir_.path()) / "季度报告.fodt";
  write_text(input, TEXT);
  const fs::path target = fs::path(dir_.path()) / "out.pdf";
  auto converted = run_task(convert_office_document(
      testing::make_converters(soffice().string(), ""), input, work, target, "word2pdf", 120s));
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  EXPECT_NE(without_spaces(pdf_text(target)).find(without_spaces(CHINESE)), std::string::npos);
  EXPECT_EQ(read_text(work / "document.fodt"), TEXT);
  EXPECT_EQ(read_text(input), TEXT);
}

// The fonts a PDF embeds, without their subset prefix ("ABCDEF+").
std::vector<std::string> pdf_fonts(const fs::path& pdf) {
  testing::ChildOptions options;
  options.args = {pdf.string()};
  const auto result = testing::run_child("/usr/bin/pdffonts", options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::string> fonts;
  std::istringstream lines(result.out);
  std::string line;
  for (int skipped = 0; skipped < 2 && std::getline(lines, line); ++skipped) {
  }
  while (std::getline(lines, line)) {
    std::string name = line.substr(0, line.find(' '));
    if (const auto plus = name.find('+'); plus != std::string::npos) name.erase(0, plus + 1);
    if (!name.empty()) fonts.push_back(name);
  }
  return fonts;
}

// The family that the system's own configuration gives a font request.
std::string system_font_family(const std::string& request) {
  testing::ChildOptions options;
  options.args = {"-f", "%{family[0]}", request};
  const auto result = testing::run_child("/usr/bin/fc-match", options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// Letters and digits only, lower case: "Liberation Serif" and
// "LiberationSerif-Bold" compare by "liberationserif".
std::string font_key(std::string name) {
  std::erase_if(name, [](unsigned char c) { return !std::isalnum(c); });
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// A document prints in the fonts the system gives it: the metric twins of
// the Office fonts, and the system's choice for the others (Georgia and
// Verdana, which LibreOffice's own replacement table does not know).
TEST_F(LibreOfficeTest, ADocumentGetsTheFontsTheSystemGivesIt) {
  const std::vector<std::pair<std::string, std::string>> faces = {
      {"Times New Roman", "froman"}, {"Courier New", "fmodern"}, {"Arial", "fswiss"},
      {"Georgia", "froman"},         {"Verdana", "fswiss"},
  };
  std::string table;
  std::string body;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto& [face, family] = faces[i];
    table += fmt::format("{{\\f{}\\{} {};}}", i, family, face);
    body += fmt::format("\\f{} Set in {}.\\par\n", i, face);
  }
  body += "\\f2\\b Set in Arial Bold.\\b0\\par\n";
  const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl" + table + "}\n" + body + "}\n";

  const fs::path work = make_work("work");
  const fs::path input = work / "fonts.rtf";
  write_text(input, rtf);
  const fs::path target = fs::path(dir_.path()) / "fonts.pdf";
  auto converted = run_task(convert_office_document(
      testing::make_converters(soffice().string(), ""), input, work, target, "word2pdf", 120s));
  ASSERT_TRUE(converted.ok()) << converted.error().message();

  std::vector<std::string> expected;
  for (const auto& [face, family] : faces) expected.push_back(font_key(system_font_family(face)));
  const std::vector<std::string> fonts = pdf_fonts(target);
  for (const auto& font : fonts) {
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [&](const auto& key) { return font_key(font).starts_with(key); }))
        << font << " is none of the system's fonts for the document";
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    EXPECT_TRUE(
        std::any_of(fonts.begin(), fonts.end(),
                    [&](const auto& font) { return font_key(font).starts_with(expected[i]); }))
        << faces[i].first << " should be set in " << expected[i];
  }
}

TEST_F(LibreOfficeTest, ADocumentLibreOfficeCannotOpenFailsWithItsMessage) {
  const fs::path work = make_work("work");
  const fs::path input = work / "broken.docx";
  write_text(input, std::string("PK\x03\x04", 4) + " this is no office document at all");
  auto converted =
      run_task(convert_office_document(testing::make_converters(soffice().string(), ""), input,
                                       work, fs::path(dir_.path()) / "out.pdf", "word2pdf", 120s));
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().message(), "LibreOffice: LibreOffice 没有生成可打印的 PDF");
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "out.pdf"));
  EXPECT_TRUE(testing::live_processes_mentioning(work.string()).empty());
}

TEST_F(LibreOfficeTest, ALibreOfficeRunPastItsTimeLimitLeavesNoProcess) {
  const fs::path work = make_work("work");
  const fs::path input = work / "letter.fodt";
  write_text(input, TEXT);
  auto converted =
      run_task(convert_office_document(testing::make_converters(soffice().string(), ""), input,
                                       work, fs::path(dir_.path()) / "out.pdf", "word2pdf", 1s));
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().message(), "LibreOffice: " + soffice().string() + " 执行超时");
  EXPECT_EQ(testing::wait_until_gone(
                [&work] { return testing::live_processes_mentioning(work.string()); }),
            std::vector<int>{});
}

}  // namespace
}  // namespace orvane::queue
