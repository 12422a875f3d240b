// Office documents from upload to paper: the application state starts the
// pipeline's tasks, the worker converts a text document, a spreadsheet, a
// presentation, a CSV file and a text document with a 180-character Chinese
// name with the real LibreOffice, and a private CUPS scheduler prints them.
// The text documents' empty inner pages are gone from their prepared PDFs, and
// no conversion work folder is left behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/app_state.hpp"
#include "common/log.hpp"
#include "cups/cups_jobs.hpp"
#include "fixtures/office/office_documents.hpp"
#include "integration/worker/worker_fixture.hpp"
#include "main/build_app_state.hpp"
#include "process/platform.hpp"
#include "queue/background_tasks.hpp"
#include "queue/document_kind.hpp"
#include "queue/file_names.hpp"
#include "queue/office_conversion.hpp"
#include "queue/print_worker.hpp"
#include "support/child_process.hpp"
#include "support/private_cups.hpp"

namespace orvane::queue::testing {
namespace {

using orvane::testing::PrivateCups;
using namespace std::chrono_literals;

// LibreOffice recognises a document by its content, so the flat OpenDocument
// forms open under the extensions a client uploads (.odt, .xls, .ppt).
using namespace orvane::testing::office_documents;

std::string without_spaces(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
  return text;
}

// The text of one page (1-based), spaces and line breaks removed.
std::string page_text(const fs::path& pdf, int page) {
  orvane::testing::ChildOptions options;
  options.args = {"-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"};
  auto result = orvane::testing::run_child("/usr/bin/pdftotext", options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return without_spaces(result.out);
}

// The page count poppler reads (0 when it cannot).
int poppler_pages(const fs::path& pdf) {
  orvane::testing::ChildOptions options;
  options.args = {pdf.string()};
  auto result = orvane::testing::run_child("/usr/bin/pdfinfo", options);
  const auto at = result.out.find("Pages:");
  return at == std::string::npos ? 0 : std::stoi(result.out.substr(at + 6));
}

// A copy that a conversion work folder holds: its name and its content.
struct WorkCopy {
  std::string name;
  std::string content;
};

// The conversion work folders under the conversion root.
std::set<fs::path> work_folders() {
  std::set<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(conversion_temp_root(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind(WORK_FOLDER_PREFIX, 0) == 0) {
      folders.insert(it->path());
    }
  }
  return folders;
}

// Notes every conversion work folder made after it started that holds one of
// `copies`, for as long as it lives.
class WorkFolderWatch {
 public:
  explicit WorkFolderWatch(std::vector<WorkCopy> copies)
      : copies_(std::move(copies)), before_(work_folders()), thread_([this] { run(); }) {}
  ~WorkFolderWatch() {
    stop_ = true;
    thread_.join();
  }
  std::set<fs::path> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!stop_) {
      for (const auto& folder : work_folders()) {
        if (before_.count(folder) != 0) continue;
        for (const auto& copy : copies_) {
          std::error_code missing;
          if (fs::exists(folder / copy.name, missing) &&
              read_bytes(folder / copy.name) == copy.content) {
            std::lock_guard lock(mutex_);
            seen_.insert(folder);
          }
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  std::vector<WorkCopy> copies_;
  std::set<fs::path> before_;
  mutable std::mutex mutex_;
  std::set<fs::path> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The log lines written while it captures; read them after stop().
struct CapturedLog {
  CapturedLog() { log::set_capture(&lines); }
  ~CapturedLog() { stop(); }
  void stop() { log::set_capture(nullptr); }
  std::vector<std::string> lines;
};

class OfficeJobsTest : public WorkerFixture {
 protected:
  static void SetUpTestSuite() { cups_ = std::make_unique<PrivateCups>(); }
  static void TearDownTestSuite() { cups_.reset(); }
  static std::unique_ptr<PrivateCups> cups_;
};
std::unique_ptr<PrivateCups> OfficeJobsTest::cups_;

TEST_F(OfficeJobsTest, OfficeDocumentsAreConvertedByLibreOfficeAndPrinted) {
  const fs::path soffice = std::string(process::platform::DEFAULT_LIBREOFFICE_PROGRAM);
  ASSERT_TRUE(fs::exists(soffice)) << "LibreOffice is not installed (scripts/setup)";

  struct Document {
    std::string name;
    const std::string* content;
    // Texts on each page of the prepared PDF, in page order.
    std::vector<std::string> pages;
    Uuid id{};
  };
  // 175 Chinese characters and ".docx": the longest name an upload keeps,
  // 530 bytes, which LibreOffice's output and lock file could never carry.
  std::string long_name;
  while (long_name.size() < 175 * 3) long_name += "年度工作总结与计划";
  long_name = long_name.substr(0, 175 * 3) + ".docx";
  ASSERT_EQ(sanitize_file_name(long_name), long_name);

  const std::string run = new_uuid_v4().to_string().substr(0, 8);
  std::vector<Document> documents = {
      {"季度通知-" + run + ".odt", &TEXT, {CHINESE, "Last page of the letter"}},
      {"月度预算-" + run + ".xls", &SHEET, {"月度预算 Budget 1234"}},
      {"季度报告-" + run + ".ppt", &SLIDES, {"季度报告 Quarterly report", "Second slide"}},
      {"supplies-" + run + ".csv", &CSV, {"Printer paper 20 Ink cartridge 3"}},
      {long_name, &TEXT, {CHINESE, "Last page of the letter"}},
  };
  std::vector<WorkCopy> copies;
  for (const auto& document : documents) {
    copies.push_back({office_copy_name(document.name), *document.content});
  }
  WorkFolderWatch watch(copies);

  log::set_filter("orvane_vivo_server=info");
  CapturedLog captured;

  auto built = startup::build_app_state(io_.get_executor(), db_, data_dir_, runtime::ServerConfig{},
                                        services(), pipeline_background_tasks());
  ASSERT_TRUE(built.ok()) << built.error().report();
  state_ = *built;
  ASSERT_EQ(state_->libreoffice_path, soffice);
  for (auto& document : documents) {
    document.id = add_job({.name = document.name, .content = *document.content});
    ASSERT_TRUE(api::enqueue_print_job(*state_, document.id).ok());
  }

  // LibreOffice takes some ten seconds a document, several times that on a
  // busy machine; the limit is for the whole run.
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  std::vector<database::JobRecord> done;
  for (const auto& document : documents) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        deadline - std::chrono::steady_clock::now());
    done.push_back(wait_for(
        document.id,
        [](const auto& job) {
          return job.status == database::JobStatus::completed ||
                 job.status == database::JobStatus::failed ||
                 job.status == database::JobStatus::cancelled;
        },
        std::max(left, 1s)));
  }
  captured.stop();

  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto& document = documents[i];
    const auto& job = done[i];
    SCOPED_TRACE(document.name);
    ASSERT_EQ(job.status, database::JobStatus::completed) << job.status_message;
    EXPECT_EQ(job.original_name, document.name);
    const auto rows = history(document.id);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "converting/正在准备打印文件");
    EXPECT_EQ(rows[1], "converting/正在发送到系统打印队列");
    EXPECT_EQ(rows[2], "submitted/已进入系统打印队列");
    EXPECT_EQ(rows.back(), "completed/系统报告打印完成");

    const fs::path pdf = prepared_folder(document.id) / PRINT_READY_FILE_NAME;
    EXPECT_EQ(job.prepared_path, pdf);
    ASSERT_TRUE(fs::is_regular_file(pdf));
    const int pages = static_cast<int>(document.pages.size());
    EXPECT_EQ(poppler_pages(pdf), pages);
    EXPECT_EQ(job.page_count, std::optional<std::uint32_t>(pages));
    for (int page = 1; page <= std::min(pages, poppler_pages(pdf)); ++page) {
      const std::string expected = without_spaces(document.pages[page - 1]);
      EXPECT_NE(page_text(pdf, page).find(expected), std::string::npos)
          << "page " << page << " lacks " << expected;
    }
  }

  // CUPS has each job under the client's name, never under its work copy's
  // (a title beyond IPP's 255 bytes CUPS replaces with a name of its own).
  auto printed = cups::list_cups_jobs(PrivateCups::QUEUE);
  ASSERT_TRUE(printed.ok()) << printed.error().report();
  ASSERT_EQ(printed->size(), documents.size());
  for (const auto& document : documents) {
    if (document.name.size() > 255) continue;
    EXPECT_TRUE(std::any_of(printed->begin(), printed->end(), [&](const auto& entry) {
      return entry.title == document.name;
    })) << document.name;
  }
  for (const auto& entry : *printed) {
    EXPECT_NE(entry.title.rfind(OFFICE_COPY_STEM, 0), 0u) << entry.title;
  }

  // Only the text documents had an empty inner page, removed after LibreOffice.
  const auto removals =
      std::count_if(captured.lines.begin(), captured.lines.end(), [](const auto& line) {
        return line.find("已移除文档转换产生的空白内页") != std::string::npos &&
               line.find("removed=1") != std::string::npos;
      });
  EXPECT_EQ(removals, 2);

  // One work folder a document, each removed once its conversion ended.
  const auto folders = watch.seen();
  EXPECT_EQ(folders.size(), documents.size());
  for (const auto& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
}

}  // namespace
}  // namespace orvane::queue::testing
