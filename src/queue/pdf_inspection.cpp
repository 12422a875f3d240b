#include "queue/pdf_inspection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "queue/conversion_check.hpp"
#include "queue/file_replacement.hpp"
#include "queue/work_folders.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;
using pdf_inspect::Answer;
using pdf_inspect::Refusal;

// The name of the program's copy without blank pages in its work folder.
constexpr std::string_view WITHOUT_BLANK_PAGES = "without-blank-pages.pdf";

// The system's error when the server itself cannot open the document.
std::optional<std::string> open_failure(const fs::path& document) {
  const int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  ::close(fd);
  return std::nullopt;
}

std::vector<std::string> program_args(Inspection inspection, const fs::path& document,
                                      const fs::path& work) {
  if (inspection == Inspection::count) return {"count", document.string()};
  return {"remove-blank-pages", document.string(), (work / WITHOUT_BLANK_PAGES).string()};
}

// The program run on `document` in `work`: its answer, or a refusal as
// damaged when it gave none; the error when it could not be started.
boost::asio::awaitable<Result<Answer>> run_program(const PdfInspector& inspector,
                                                   Inspection inspection, const fs::path& document,
                                                   const fs::path& work) {
  process::CommandSpec spec;
  spec.program = inspector.program;
  spec.args = program_args(inspection, document, work);
  spec.env = {{std::string(WORK_FOLDER_VARIABLE), work.string()}};
  spec.timeout = PDF_INSPECTION_TIMEOUT;
  spec.memory_limit = PDF_INSPECTION_MEMORY_LIMIT;
  spec.raw_stdout = true;
  // The runner puts the program itself in the child's view.
  spec.confinement = process::Confinement{work, {document}};
  // The runner's words for a program it could not start: a fault of the
  // server's, not of the PDF.
  const std::string not_started = fmt::format("无法启动 {}", inspector.program.string());
  auto ran = co_await inspector.run(std::move(spec));
  if (!ran) {
    if (ran.error().message() == not_started) co_return std::move(ran).error();
    co_return pdf_inspect::refused_answer(Refusal::damaged, ran.error().message());
  }
  auto answer = pdf_inspect::parse_answer(ran->stdout_cut ? std::string_view() : ran->stdout_text);
  if (!answer) co_return pdf_inspect::refused_answer(Refusal::damaged, answer.error().message());
  co_return std::move(*answer);
}

// An inspection's work folder: removed by remove() on the blocking pool, or
// when it goes before that (a cancelled inspection: what the program left is
// small).
class InspectionFolder {
 public:
  explicit InspectionFolder(HeldWorkFolder held) : held_(std::move(held)) {}
  InspectionFolder(InspectionFolder&& other) noexcept
      : held_(std::move(other.held_)), removed_(std::exchange(other.removed_, true)) {}
  InspectionFolder& operator=(InspectionFolder&&) = delete;
  InspectionFolder(const InspectionFolder&) = delete;
  InspectionFolder& operator=(const InspectionFolder&) = delete;
  ~InspectionFolder() {
    if (!removed_) remove();
  }

  const fs::path& path() const { return held_.path(); }

  void remove() {
    removed_ = true;
    std::error_code ec;
    fs::remove_all(held_.path(), ec);
    if (ec) {
      log::warn(log::QUEUE, "无法删除 PDF 检查的工作目录",
                {{"path", held_.path().string()}, {"error", ec.message()}});
    }
  }

 private:
  HeldWorkFolder held_;
  bool removed_ = false;
};

// Before the program runs: the system's error when the server itself cannot
// open the document, else the work folder.
struct Prepared {
  std::optional<std::string> unreadable;
  std::optional<InspectionFolder> folder;
};

Result<Prepared> prepare(const fs::path& document, const fs::path& data_dir) {
  Prepared prepared;
  prepared.unreadable = open_failure(document);
  if (prepared.unreadable) return prepared;
  auto held = HeldWorkFolder::create(PDF_INSPECTION_FOLDER_PREFIX, data_dir);
  if (!held) return Error("无法创建 PDF 检查的工作目录").caused_by(held.error().message());
  prepared.folder.emplace(std::move(*held));
  return prepared;
}

}  // namespace

PdfInspector pdf_inspector(const runtime::QueueContext& ctx, const PipelineServices& services) {
  return PdfInspector{services.pdf_tool, services.run, ctx.blocking_pool, ctx.data_dir};
}

runtime::AsyncSemaphore& pdf_inspection_permits() {
  static runtime::AsyncSemaphore* permits = new runtime::AsyncSemaphore(PDF_INSPECTIONS_AT_ONCE);
  return *permits;
}

boost::asio::awaitable<Result<Answer>> inspect_pdf(PdfInspector inspector, Inspection inspection,
                                                   fs::path document) {
  const auto permit = co_await pdf_inspection_permits().acquire();

  std::optional<Result<Prepared>> prepared;
  try {
    prepared.emplace(co_await runtime::run_blocking(
        inspector.pool, [&] { return prepare(document, *inspector.data_dir); }));
  } catch (...) {
    prepared.emplace(Error(task_failure_text(std::current_exception())));
  }
  if (!*prepared) co_return std::move(*prepared).error();
  if ((*prepared)->unreadable) {
    co_return pdf_inspect::refused_answer(Refusal::file, std::move(*(*prepared)->unreadable));
  }
  InspectionFolder& folder = *(*prepared)->folder;
  const fs::path work = folder.path();

  auto answer = co_await run_program(inspector, inspection, document, work);
  if (answer && inspection == Inspection::remove_blank_pages &&
      answer->kind == Answer::Kind::removed && answer->number > 0) {
    const fs::path copy = work / WITHOUT_BLANK_PAGES;
    std::optional<Status> replaced;
    try {
      replaced = co_await runtime::run_blocking(inspector.pool,
                                                [&] { return replace_with_copy(document, copy); });
    } catch (...) {
      replaced = Error(task_failure_text(std::current_exception()));
    }
    if (!*replaced) {
      answer = pdf_inspect::failed_answer(
          Error("无法保存分页调整后的 PDF").caused_by(replaced->error().message()));
    }
  }
  co_await runtime::run_blocking(inspector.pool, [&folder] { folder.remove(); });
  co_return answer;
}

}  // namespace orvane::queue
