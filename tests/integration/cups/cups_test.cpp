// The CUPS operations against a private scheduler with the queue
// "Test_Printer" (sample generic PostScript driver, file:///dev/null).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cups/capabilities.hpp"
#include "cups/cups_client.hpp"
#include "cups/cups_jobs.hpp"
#include "cups/printers.hpp"
#include "cups/request_id.hpp"
#include "process/command_runner.hpp"
#include "support/child_process.hpp"
#include "support/private_cups.hpp"
#include "support/run_sync.hpp"
#include "unit/queue/pdf_maker.hpp"

namespace orvane::cups {
namespace {

using namespace std::chrono_literals;
using orvane::testing::run_sync;
namespace fs = std::filesystem;
// Jobs go through the project's CUPS functions to one scheduler that the whole suite shares, and
// the outcome is read back through lpstat, ipptool and the project's own queries. Tests that need
// a job to stay put disable the queue first and must enable it again, because the tests after them
// use the same queue. The last three tests need no scheduler: they check the mapping of IPP state
// numbers, the fallback from the IPP answer to the job list, and the options built from a database
// record.
constexpr const char* QUEUE = orvane::testing::PrivateCups::QUEUE;

class CupsTest : public ::testing::Test {
 protected:
  // The scheduler is started once for all tests of the fixture. The C locale is set before that,
  // since child processes inherit it and the tests match English tool output such as "is idle.
  // enabled since".
  static void SetUpTestSuite() {
    ::setenv("LANG", "C", 1);
    ::setenv("LC_ALL", "C", 1);
    cups_ = new orvane::testing::PrivateCups();
    dir_ = new orvane::testing::TempDir();
    pdf_ = fs::path(dir_->path()) / "two-pages.pdf";
    orvane::testing::make_pdf(pdf_, 2);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete cups_;
  }

  // All arguments travel in one string, such as "-i 12 -H hold", and the callers take a result of
  // 0 as success.
  static int tool(const std::string& program, const std::string& args) {
    return cups_->tool(program, args);
  }

  // Runs a CUPS tool through the command runner and gives its output.
  static std::string run_tool(const std::string& program, std::vector<std::string> args) {
    process::CommandSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    auto out = run_sync(process::run_command(spec));
    // The text after << is evaluated only when the check fails, so error() is not called on a good
    // result. A failure is recorded without stopping the test, and the caller gets an empty
    // string.
    EXPECT_TRUE(out) << out.error().message();
    return out ? out->stdout_text : std::string();
  }

  // Polls the job's state until it is `wanted` (or the limit passes).
  static CupsJobStatus wait_for_state(std::int32_t job, CupsJobState::Kind wanted) {
    // Starts as an error so that there is a value to replace; the loop below asks at least once.
    Result<CupsJobStatus> status = Error("not asked");
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Asks every 100 ms for up to 30 seconds. A query that fails does not end the loop, because
    // only a good answer of the wanted kind does.
    do {
      status = query_cups_job_state(QUEUE, job);
      if (status && status->state.kind == wanted) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_TRUE(status) << status.error().message();
    // After a timeout this is the last state seen, so the caller must compare the kind itself, and
    // its check then shows where the job got stuck.
    return status ? *status : CupsJobStatus{};
  }

  // Pointers rather than objects, so that the scheduler starts with the suite and not when the
  // program is loaded. SetUpTestSuite creates both and TearDownTestSuite deletes them.
  static inline orvane::testing::PrivateCups* cups_ = nullptr;
  static inline orvane::testing::TempDir* dir_ = nullptr;
  static inline fs::path pdf_;
};

TEST_F(CupsTest, ListsPrintersAndTheirStates) {
  auto names = run_sync(list_printer_names(process::default_command_runner()));
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, std::vector<std::string>{QUEUE});

  // The first argument names the default printer and the list gives display names. The later call
  // passes neither, and is_default is then false for the same queue.
  auto printers = run_sync(
      list_printer_states(QUEUE, {{QUEUE, "测试打印机"}}, process::default_command_runner()));
  ASSERT_TRUE(printers) << printers.error().message();
  ASSERT_EQ(printers->size(), 1u);
  EXPECT_EQ((*printers)[0].state, "idle");
  EXPECT_TRUE((*printers)[0].online);
  EXPECT_TRUE((*printers)[0].is_default);
  EXPECT_EQ((*printers)[0].display_name, "测试打印机");
  // lpstat's own line, two spaces before "enabled since", gets the Chinese
  // headline and the rest as the time it has been enabled.
  const std::string line = run_tool("/usr/bin/lpstat", {"-p"});
  // The raw lpstat wording is checked first, so a change in the tool's output shows up here and
  // not as a puzzling failure of the translated message.
  ASSERT_TRUE(line.starts_with("printer Test_Printer is idle.  enabled since ")) << line;
  ASSERT_TRUE((*printers)[0].state_message.has_value());
  const std::string& message = *(*printers)[0].state_message;
  EXPECT_TRUE(message.starts_with("打印机 Test_Printer 闲置\n启用时间：")) << message;
  // Something must follow the headline. The time itself is not compared, as it depends on when the
  // queue was enabled.
  EXPECT_GT(message.size(), std::string("打印机 Test_Printer 闲置\n启用时间：").size());
  EXPECT_EQ(message.find("enabled"), std::string::npos) << message;

  ASSERT_EQ(tool("/usr/sbin/cupsdisable", QUEUE), 0);
  printers = run_sync(list_printer_states("", {}, process::default_command_runner()));
  // The queue is enabled again before the listing is looked at, so a failed check below cannot
  // leave it stopped for the next test.
  ASSERT_EQ(tool("/usr/sbin/cupsenable", QUEUE), 0);
  ASSERT_TRUE(printers);
  EXPECT_EQ((*printers)[0].state, "stopped");
  EXPECT_FALSE((*printers)[0].online);
  EXPECT_FALSE((*printers)[0].is_default);
}

TEST_F(CupsTest, ReadsTheDriversOptions) {
  auto caps = run_sync(read_printer_capabilities(QUEUE, process::default_command_runner()));
  ASSERT_TRUE(caps) << caps.error().message();
  const std::vector<CapabilityChoice>* page_size = nullptr;
  for (const auto& [key, choices] : *caps) {
    // The pointer refers to an element inside *caps, which must therefore stay alive and unchanged
    // while page_size is used.
    if (key == "PageSize") page_size = &choices;
  }
  ASSERT_NE(page_size, nullptr);
  int selected = 0;
  bool has_a4 = false;
  for (const auto& choice : *page_size) {
    // Selected choices are counted, so two of them fail the test just as none would.
    selected += choice.selected ? 1 : 0;
    has_a4 = has_a4 || choice.value == "A4";
  }
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(has_a4);

  // An unknown printer is an error with its own message, not an empty set of options.
  auto missing =
      run_sync(read_printer_capabilities("No_Such_Printer", process::default_command_runner()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "所选打印机不存在");
}

TEST_F(CupsTest, SubmittedOptionsReachCups) {
  // Held queue: the job stays, so its attributes can be read back.
  ASSERT_EQ(tool("/usr/sbin/cupsdisable", QUEUE), 0);
  // The values are sent as text, and ipptool shows the type each one ends up with: copies as an
  // integer, fit-to-page as a boolean and ColorModel as a name.
  const PrintOptions options = {{"copies", "2"},
                                {"media", "A4"},
                                {"sides", "two-sided-long-edge"},
                                {"ColorModel", "Gray"},
                                {"fit-to-page", "true"}};
  auto job = libcups_client()->submit_job(QUEUE, pdf_, "报告 final.pdf", options);
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_GT(*job, 0);

  const std::string listing = run_tool("/usr/bin/lpstat", {"-l", "-o", QUEUE});
  // For job 12 this would be Test_Printer-12, the form that lpstat prints and that cancel takes
  // below.
  const std::string request_id = make_request_id(QUEUE, *job);
  EXPECT_NE(listing.find(request_id), std::string::npos) << listing;
  // The job's own attributes, by IPP.
  const std::string attributes = run_tool(
      "/usr/bin/ipptool", {"-tv", "ipp://" + cups_->server() + "/jobs/" + std::to_string(*job),
                           "get-job-attributes.test"});
  for (const auto* expected :
       {"copies (integer) = 2", "media (keyword) = A4", "sides (keyword) = two-sided-long-edge",
        "ColorModel (nameWithoutLanguage) = Gray", "fit-to-page (boolean) = true"}) {
    EXPECT_NE(attributes.find(expected), std::string::npos) << expected << "\n" << attributes;
  }
  // The title, as the job list reports it.
  auto jobs = list_cups_jobs(QUEUE);
  ASSERT_TRUE(jobs);
  bool titled = false;
  // Number and title must match in the same entry, because the list may also hold jobs from other
  // tests on this queue.
  for (const auto& entry : *jobs)
    titled = titled || (entry.id == *job && entry.title == "报告 final.pdf");
  EXPECT_TRUE(titled);

  auto status = query_cups_job_state(QUEUE, *job);
  ASSERT_TRUE(status) << status.error().message();
  // A stopped queue leaves its jobs pending; the state held belongs to a job that was itself put
  // on hold.
  EXPECT_EQ(status->state.kind, CupsJobState::Kind::pending);

  // The job is cancelled while the queue is still stopped. Enabled first, the queue could print it
  // before the cancel arrives.
  ASSERT_EQ(tool("/usr/bin/cancel", request_id), 0);
  EXPECT_EQ(wait_for_state(*job, CupsJobState::Kind::canceled).state.kind,
            CupsJobState::Kind::canceled);
  ASSERT_EQ(tool("/usr/sbin/cupsenable", QUEUE), 0);
}

TEST_F(CupsTest, JobStatesFollowTheScheduler) {
  // With the queue stopped the job cannot run ahead, so pending and held can each be observed
  // before it is let through to completed.
  ASSERT_EQ(tool("/usr/sbin/cupsdisable", QUEUE), 0);
  auto job = submit_cups_job(QUEUE, pdf_, "held.pdf", {{"copies", "1"}});
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(wait_for_state(*job, CupsJobState::Kind::pending).state.kind,
            CupsJobState::Kind::pending);

  ASSERT_EQ(tool("/usr/bin/lp", "-i " + std::to_string(*job) + " -H hold"), 0);
  EXPECT_EQ(wait_for_state(*job, CupsJobState::Kind::held).state.kind, CupsJobState::Kind::held);
  // The hold on the job is separate from the stopped queue. Both must be lifted before the job can
  // print.
  ASSERT_EQ(tool("/usr/bin/lp", "-i " + std::to_string(*job) + " -H resume"), 0);

  ASSERT_EQ(tool("/usr/sbin/cupsenable", QUEUE), 0);
  const auto done = wait_for_state(*job, CupsJobState::Kind::completed);
  EXPECT_EQ(done.state.kind, CupsJobState::Kind::completed);

  // The job list answers the same for a job it holds, without impressions.
  auto listed = job_state_from_list(QUEUE, *job);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->kind, CupsJobState::Kind::completed);

  // A job number that never existed: the IPP answer has no state, the list
  // does not hold it.
  auto never = query_cups_job_state(QUEUE, 999999);
  ASSERT_TRUE(never) << never.error().message();
  // An unknown job is a good result with the kind not_listed, so callers can tell it from a query
  // that failed.
  EXPECT_EQ(never->state.kind, CupsJobState::Kind::not_listed);
  EXPECT_FALSE(never->impressions_completed.has_value());
}

TEST_F(CupsTest, RefusedSubmissionsNameTheCause) {
  auto missing = submit_cups_job("No_Such_Printer", pdf_, "x.pdf", {{"copies", "1"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("CUPS 无法提交打印任务："))
      << missing.error().message();
  // The message must be longer than its fixed prefix, which means that a cause follows it.
  EXPECT_GT(missing.error().message().size(), std::string("CUPS 无法提交打印任务：").size());

  // The number of jobs is taken before and after the bad calls, since an error message alone does
  // not prove that nothing was queued.
  auto jobs_before = list_cups_jobs(QUEUE);
  ASSERT_TRUE(jobs_before);
  struct Case {
    std::string printer, path, title;
    PrintOptions options;
    const char* message;
  };
  // The length is given because a plain C string would end at the NUL. The same cut would turn
  // this three-byte name into "a" in a C interface.
  const std::string nul("a\0b", 3);
  // Each row spoils one argument and keeps the others usable, so the message tells which check
  // refused the call. The last row has valid names and values but gives copies twice.
  const Case cases[] = {
      {nul, pdf_.string(), "t", {}, "打印机名称无效"},
      {QUEUE, pdf_.string() + nul, "t", {}, "打印文件路径无效"},
      {QUEUE, pdf_.string(), nul, {}, "打印任务名称无效"},
      {QUEUE, pdf_.string(), "t", {{nul, "1"}}, "打印选项名称无效"},
      {QUEUE, pdf_.string(), "t", {{"copies", nul}}, "打印选项值无效"},
      {QUEUE, pdf_.string(), "t", {{"copies", "1"}, {"copies", "2"}}, "无法创建 CUPS 打印选项"},
  };
  for (const auto& c : cases) {
    auto job = submit_cups_job(c.printer, c.path, c.title, c.options);
    ASSERT_FALSE(job) << c.message;
    EXPECT_EQ(job.error().message(), c.message);
  }
  auto jobs_after = list_cups_jobs(QUEUE);
  ASSERT_TRUE(jobs_after);
  EXPECT_EQ(jobs_after->size(), jobs_before->size());  // CUPS received nothing
}

TEST(CupsJobStateMapping, IppNumbers) {
  using Kind = CupsJobState::Kind;
  // The numbers 2 and 10 lie just outside the named range of 3 to 9. They become other and keep
  // the number, which is why these two checks compare the whole value.
  EXPECT_EQ(cups_job_state_from_ipp(2), (CupsJobState{Kind::other, 2}));
  EXPECT_EQ(cups_job_state_from_ipp(3).kind, Kind::pending);
  EXPECT_EQ(cups_job_state_from_ipp(4).kind, Kind::held);
  EXPECT_EQ(cups_job_state_from_ipp(5).kind, Kind::processing);
  EXPECT_EQ(cups_job_state_from_ipp(6).kind, Kind::processing_stopped);
  EXPECT_EQ(cups_job_state_from_ipp(7).kind, Kind::canceled);
  EXPECT_EQ(cups_job_state_from_ipp(8).kind, Kind::aborted);
  EXPECT_EQ(cups_job_state_from_ipp(9).kind, Kind::completed);
  EXPECT_EQ(cups_job_state_from_ipp(10), (CupsJobState{Kind::other, 10}));
}

TEST(CupsJobStateAnswers, FallBackToTheListAndNameBothCauses) {
  using Kind = CupsJobState::Kind;
  const CupsJobStatus ipp{{Kind::completed, 0}, 3};
  int list_calls = 0;
  // Builds a fallback that counts its calls. The answer is copied into the inner lambda, which is
  // used after this outer call has returned.
  auto list = [&](Result<CupsJobState> answer) {
    return [&list_calls, answer]() {
      ++list_calls;
      return answer;
    };
  };
  auto direct = combine_job_state_answers(ipp, list(CupsJobState{Kind::pending, 0}));
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, ipp);
  // The fallback is passed as a function so that a good IPP answer costs no list read. The list
  // would have said pending here, but it is not asked.
  EXPECT_EQ(list_calls, 0);

  auto from_list = combine_job_state_answers(Error("CUPS IPP 响应没有 job-state"),
                                             list(CupsJobState{Kind::processing, 0}));
  ASSERT_TRUE(from_list);
  // The list gives no impressions, so that field is empty rather than 0.
  EXPECT_EQ(*from_list, (CupsJobStatus{{Kind::processing, 0}, std::nullopt}));

  // The expected text is a headline, the IPP cause and, after the semicolon, the list's cause. The
  // list's error has the same words as the headline here, so they appear at both ends.
  auto both = combine_job_state_answers(Error("CUPS IPP 请求失败：refused"),
                                        list(Error("无法读取 CUPS 打印任务")));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(),
            "无法读取 CUPS 打印任务：CUPS IPP 请求失败：refused；无法读取 CUPS 打印任务");
}

TEST(PrintOptionsForJob, FourOrFiveOptionsInOrder) {
  database::JobRecord job;
  job.copies = 3;
  job.media = "A4";
  job.sides = "two-sided-short-edge";
  job.color = false;
  job.fit_to_page = false;
  // When fit_to_page is false the option is left out, not sent as "false", so four options remain.
  // Without colour the ColorModel is Gray.
  EXPECT_EQ(print_options_for_job(job), (PrintOptions{{"copies", "3"},
                                                      {"media", "A4"},
                                                      {"sides", "two-sided-short-edge"},
                                                      {"ColorModel", "Gray"}}));
  job.color = true;
  job.fit_to_page = true;
  // Both flags set turn Gray into RGB and add fit-to-page as the fifth option, at the end.
  EXPECT_EQ(print_options_for_job(job), (PrintOptions{{"copies", "3"},
                                                      {"media", "A4"},
                                                      {"sides", "two-sided-short-edge"},
                                                      {"ColorModel", "RGB"},
                                                      {"fit-to-page", "true"}}));
}

}  // namespace
}  // namespace orvane::cups
