// Office conversion with stand-in converters: scripts that take the command
// lines of LibreOffice and of the WPS tool and behave as each case needs.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.hpp"
#include "fixtures/office/pdf_builder.hpp"
#include "integration/office/office_test_support.hpp"
#include "queue/document_kind.hpp"
#include "queue/find_executable.hpp"
#include "queue/office_conversion.hpp"
#include "support/child_process.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_converters;
using testing::read_text;
using testing::run_task;
using testing::write_script;
using testing::write_text;

class StandInConvertersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    fs::create_directory(root_ / "work");
    input_ = root_ / "report.final.docx";
    write_text(input_, "not really a document");
    // Three pages with an empty middle one: what a converter might produce.
    testing::write_pdf(root_ / "made.pdf",
                       {testing::text_page("a"), testing::empty_page(), testing::text_page("c")});
    log::set_filter("orvane_vivo_server=info");
    log::set_capture(&lines_);
  }
  void TearDown() override { log::set_capture(nullptr); }

  Status convert(const OfficeConverters& converters, std::string subcommand = "word2pdf",
                 std::chrono::nanoseconds timeout = 20s) {
    return run_task(convert_office_document(converters, input_, work(), target(),
                                            std::move(subcommand), timeout));
  }
  fs::path work() const { return root_ / "work"; }
  fs::path target() const { return root_ / "print-ready-target.pdf"; }
  fs::path at(const std::string& name) const { return root_ / name; }
  bool logged(const std::string& text) const {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // A WPS stand-in: records its arguments and working folder in its working
  // folder (the only place it may write), then writes `output_command` (run
  // with $4 = the output path).
  std::string wps_stand_in(const std::string& output_command) {
    const auto script = at("wpscli");
    write_script(script,
                 "printf '%s\\n' \"$@\" > wps-args\npwd > wps-cwd\n" + output_command + "\n");
    return script.string();
  }

  testing::TempDir dir_;
  fs::path root_;
  fs::path input_;
  std::vector<std::string> lines_;
};

TEST_F(StandInConvertersTest, WpsRunsWithItsFiveArgumentsWhenLibreOfficeIsMissing) {
  auto converters = make_converters(at("no-soffice").string(),
                                    wps_stand_in("cp " + at("made.pdf").string() + " \"$4\""));
  auto converted = convert(converters, "excel2pdf");
  ASSERT_TRUE(converted.ok()) << converted.error().message();

  // The document outside the work folder was taken into it.
  EXPECT_EQ(read_text(work() / "wps-args"),
            "excel2pdf\n" + (work() / "document.docx").string() + "\n--output\n" +
                (work() / "print-ready.pdf").string() + "\n--json\n");
  // The tool works in the conversion's own folder, never in the shared one.
  EXPECT_EQ(read_text(work() / "wps-cwd"), work().string() + "\n");
  EXPECT_EQ(testing::pdf_page_count(target().string()), 2u);  // blank inner page removed
  EXPECT_TRUE(logged("provider=WPS"));
  EXPECT_FALSE(fs::exists(work() / "libreoffice-profile"));
  EXPECT_EQ(read_text(work() / "fonts.conf"),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
            "<fontconfig><dir>/usr/share/fonts</dir><dir>/usr/local/share/fonts</dir>"
            "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include><cachedir>" +
                (work() / "font-cache").string() + "</cachedir></fontconfig>\n");
}

TEST_F(StandInConvertersTest, LibreOfficeCommandLineAndExpectedOutputName) {
  // It reads what lies beside it (its installation), and writes in its work
  // folder only.
  const auto soffice = at("soffice");
  write_script(soffice,
               "printf '%s\\n' \"$@\" > lo-args\necho \"$PWD $FONTCONFIG_FILE\" > lo-env\ncp " +
                   at("made.pdf").string() + " \"$6/report.final.pdf\"\n");
  const auto wps = wps_stand_in("exit 0");
  for (const std::string subcommand : {"word2pdf", "ppt2pdf"}) {
    SCOPED_TRACE(subcommand);
    fs::remove_all(work());
    fs::create_directory(work());
    // A document in the work folder is converted where it lies.
    const fs::path input = work() / "report.final.docx";
    write_text(input, "not really a document");
    auto converted = run_task(convert_office_document(make_converters(soffice.string(), wps), input,
                                                      work(), target(), subcommand, 20s));
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    const std::string filter =
        subcommand == "word2pdf"
            ? R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"true"}})"
            : "pdf";
    EXPECT_EQ(read_text(work() / "lo-args"),
              "-env:UserInstallation=file://" + (work() / "libreoffice-profile").string() +
                  "/\n--headless\n--convert-to\n" + filter + "\n--outdir\n" + work().string() +
                  "\n" + input.string() + "\n");
    EXPECT_EQ(read_text(work() / "lo-env"),
              work().string() + " " + (work() / "fonts.conf").string() + "\n");
    EXPECT_TRUE(fs::is_directory(work() / "libreoffice-profile"));
    EXPECT_FALSE(fs::exists(work() / "wps-args"));  // the WPS tool never ran
    EXPECT_EQ(testing::pdf_page_count(target().string()), 2u);
  }
}

TEST_F(StandInConvertersTest, FailureTextsAreJoinedInOrder) {
  const auto silent = at("silent");
  write_script(silent, "exit 0\n");
  const auto complains = at("complains");
  write_script(complains, "echo 'source file could not be loaded' >&2\nexit 3\n");
  const auto not_executable = at("not-executable");
  write_text(not_executable, "#!/bin/sh\nexit 0\n");
  fs::create_directory(at("a-folder"));

  struct Case {
    std::string libreoffice;
    std::string wps;
    std::string message;
  };
  const std::vector<Case> cases = {
      {silent.string(), silent.string(),
       "LibreOffice: LibreOffice 没有生成可打印的 PDF；WPS: WPS 没有生成可打印的 PDF"},
      // What a converter writes on its standard error is no job's message.
      {complains.string(), "", "LibreOffice: " + complains.string() + " 执行失败"},
      {at("missing").string(), complains.string(), "WPS: " + complains.string() + " 执行失败"},
      {not_executable.string(), at("a-folder").string(), std::string(NO_OFFICE_CONVERTER)},
      {"", "", std::string(NO_OFFICE_CONVERTER)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto converted = convert(make_converters(c.libreoffice, c.wps));
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().message(), c.message);
    EXPECT_TRUE(converted.error().causes().empty());
    EXPECT_FALSE(fs::exists(target()));
  }
}

TEST_F(StandInConvertersTest, SettingsThatCannotBeReadEndTheConversion) {
  const auto silent = at("silent");
  write_script(silent, "exit 0\n");
  auto converters = make_converters(silent.string(), "");
  converters.load_wps_cli_path = []() -> Result<std::string> { return Error("设置读取失败"); };
  auto converted = convert(converters);
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().message(), "设置读取失败");
}

TEST_F(StandInConvertersTest, GarbageOutputIsKeptWithAWarning) {
  auto converted = convert(make_converters("", wps_stand_in("echo 'garbage, not a PDF' > \"$4\"")));
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  EXPECT_EQ(read_text(target()), "garbage, not a PDF\n");
  EXPECT_TRUE(logged("无法检查文档转换的空白页，保留原始转换结果"));
}

TEST_F(StandInConvertersTest, AHangingConverterIsKilledWithItsChildrenAndTheNextConversionWorks) {
  // Its children run a copy of sleep from the work folder, so that each of
  // them names the work folder in its command line, as the converter does.
  const auto hang = at("hang");
  write_script(hang,
               "cp /usr/bin/sleep hang-sleep\n\"$PWD/hang-sleep\" 300 &\necho started > started\n"
               "\"$PWD/hang-sleep\" 300\n");
  const auto wps = wps_stand_in("cp " + at("made.pdf").string() + " \"$4\"");
  auto converters = make_converters(hang.string(), "");
  auto converted = convert(converters, "word2pdf", 1s);
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().message(), "LibreOffice: " + hang.string() + " 执行超时");
  ASSERT_TRUE(fs::exists(work() / "started"));
  const std::string folder = work().string();
  EXPECT_EQ(
      testing::wait_until_gone([&folder] { return testing::live_processes_mentioning(folder); }),
      std::vector<int>{});

  // The same converters (and lock) work for the next conversion.
  converters.load_wps_cli_path = [wps]() -> Result<std::string> { return wps; };
  converters.libreoffice_path = at("missing").string();
  fs::remove_all(work());
  fs::create_directory(work());
  auto next = convert(converters);
  EXPECT_TRUE(next.ok()) << next.error().message();
}

TEST_F(StandInConvertersTest, ConversionsRunOneAtATime) {
  // Each run notes when it began and ended, in nanoseconds, in its own folder.
  const auto slow = at("slow");
  write_script(slow, "date +%s%N > begin\nsleep 0.3\ndate +%s%N > end\ncp " +
                         at("made.pdf").string() + " \"$4\"\n");
  auto converters = make_converters("", slow.string());
  fs::create_directory(at("work2"));
  boost::asio::io_context io;
  std::vector<Status> results;
  const std::vector<fs::path> folders = {work(), at("work2")};
  for (const auto& work_dir : folders) {
    boost::asio::co_spawn(
        io,
        convert_office_document(converters, input_, work_dir, work_dir / "out.pdf", "word2pdf",
                                20s),
        [&results](std::exception_ptr, Status status) { results.push_back(std::move(status)); });
  }
  io.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ok() && results[1].ok());
  auto time_of = [](const fs::path& file) { return std::stoull(read_text(file)); };
  const bool first_before_second = time_of(folders[0] / "end") <= time_of(folders[1] / "begin");
  const bool second_before_first = time_of(folders[1] / "end") <= time_of(folders[0] / "begin");
  EXPECT_TRUE(first_before_second || second_before_first);
}

TEST_F(StandInConvertersTest, AWorkFolderThatCannotBeMadeStartsNoConverter) {
  const auto wps = wps_stand_in("exit 0");
  write_text(at("a-file"), "x");
  auto converters = make_converters("", wps);
  std::vector<std::string> started;
  testing::note_programs(converters, started);
  auto converted = run_task(convert_office_document(converters, input_, at("a-file") / "work",
                                                    target(), "word2pdf", 20s));
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().message(), "Not a directory (os error 20)");
  EXPECT_EQ(started, std::vector<std::string>{});
}

TEST(OfficeCopyName, AShortStemWithTheSanitisedNamesExtension) {
  std::string cjk;
  for (int i = 0; i < 175; ++i) cjk += "报";
  const std::pair<std::string, std::string> cases[] = {
      {"季度报告.DOCX", "document.DOCX"},  {cjk + ".docx", "document.docx"},
      {"../../a.b.xlsx", "document.xlsx"}, {"slides.ppt ", "document.ppt"},
      {"noextension", "document"},
  };
  for (const auto& [name, copy] : cases) EXPECT_EQ(office_copy_name(name), copy) << name;
}

TEST(FindExecutable, Candidates) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  write_script(root / "tool", "exit 0\n");
  write_text(root / "plain", "x");
  fs::create_directory(root / "folder");
  fs::create_symlink(root / "tool", root / "link");
  fs::create_symlink(root / "missing", root / "dangling");
  struct Case {
    std::string program;
    bool found;
  };
  for (const auto& c : std::vector<Case>{{(root / "tool").string(), true},
                                         {(root / "link").string(), true},
                                         {"sh", true},  // a bare name is looked up along PATH
                                         {(root / "plain").string(), false},
                                         {(root / "folder").string(), false},
                                         {(root / "dangling").string(), false},
                                         {"no-such-program-anywhere", false},
                                         {"", false}}) {
    EXPECT_EQ(is_executable_program(c.program), c.found) << c.program;
  }
}

}  // namespace
}  // namespace orvane::queue
