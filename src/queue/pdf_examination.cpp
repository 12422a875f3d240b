#include "queue/pdf_examination.hpp"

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
using pdf_examine::Answer;
using pdf_examine::Refusal;

// The name of the program's copy without blank pages in its work folder.
constexpr std::string_view WITHOUT_BLANK_PAGES = "without-blank-pages.pdf";

// The system's error when the server itself cannot open the document.
std::optional<std::string> open_failure(const fs::path& document) {
  const int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  ::close(fd);
  return std::nullopt;
}

std::vector<std::string> program_args(Examination examination, const fs::path& document,
                                      const fs::path& work) {
  if (examination == Examination::count) return {"count", document.string()};
  return {"remove-blank-pages", document.string(), (work / WITHOUT_BLANK_PAGES).string()};
}

// The program ended without an answer for a reason that is no outcome of
// the document: the server's means failed (it could not be started, its
// sandbox failed, a signal nobody asked for killed it), or it exited with a
// status of failure, which it gives no document (it answers every document
// with status 0; it refuses its command line with 2, the loader a missing
// library with 127). Its memory cap, its time limit and a crash remain the
// document's.
bool failed_by_the_server(const process::CommandFailure& failure) {
  return process::server_means_failed(failure.end()) ||
         (failure.end() == process::CommandEnd::answered && failure.code() != 0);
}

// The program run on `document` in `work`: its answer, or a refusal as
// damaged when the document ended it without one; the error when the
// server's means failed.
boost::asio::awaitable<Result<Answer>> run_program(const PdfExaminer& examiner,
                                                   Examination examination,
                                                   const fs::path& document, const fs::path& work) {
  process::CommandSpec spec;
  spec.program = examiner.program;
  spec.args = program_args(examination, document, work);
  spec.env = {{std::string(WORK_FOLDER_VARIABLE), work.string()}};
  spec.timeout = PDF_EXAMINATION_TIMEOUT;
  spec.memory_limit = PDF_EXAMINATION_MEMORY_LIMIT;
  spec.raw_stdout = true;
  // The runner puts the program itself in the child's view; it needs no
  // fonts and no device.
  spec.confinement = process::Confinement{.work_dir = work,
                                          .readable = {document},
                                          .view = process::Confinement::SystemView::libraries};
  auto ran = co_await examiner.run(std::move(spec));
  if (!ran) {
    const process::CommandFailure& failure = ran.error();
    if (failed_by_the_server(failure)) {
      log::error(log::QUEUE, "PDF 检查程序没有运行完成",
                 {{"program", examiner.program.string()},
                  {"end", std::string(process::command_end_name(failure.end()))},
                  {"code", std::to_string(failure.code())},
                  {"error", failure.report()}});
      co_return Error(failure);
    }
    co_return pdf_examine::refused_answer(Refusal::damaged, failure.message());
  }
  auto answer = pdf_examine::parse_answer(ran->stdout_cut ? std::string_view() : ran->stdout_text);
  if (!answer) co_return pdf_examine::refused_answer(Refusal::damaged, answer.error().message());
  co_return std::move(*answer);
}

// An examination's work folder: removed by remove() on the blocking pool, or
// when it goes before that (a cancelled examination: what the program left is
// small).
class ExaminationFolder {
 public:
  explicit ExaminationFolder(HeldWorkFolder held) : held_(std::move(held)) {}
  ExaminationFolder(ExaminationFolder&& other) noexcept
      : held_(std::move(other.held_)), removed_(std::exchange(other.removed_, true)) {}
  ExaminationFolder& operator=(ExaminationFolder&&) = delete;
  ExaminationFolder(const ExaminationFolder&) = delete;
  ExaminationFolder& operator=(const ExaminationFolder&) = delete;
  ~ExaminationFolder() {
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
  std::optional<ExaminationFolder> folder;
};

Result<Prepared> prepare(const fs::path& document, const fs::path& data_dir) {
  Prepared prepared;
  prepared.unreadable = open_failure(document);
  if (prepared.unreadable) return prepared;
  auto held = HeldWorkFolder::create(PDF_EXAMINATION_FOLDER_PREFIX, data_dir);
  if (!held) return Error("无法创建 PDF 检查的工作目录").caused_by(held.error().message());
  prepared.folder.emplace(std::move(*held));
  return prepared;
}

}  // namespace

PdfExaminer pdf_examiner(const runtime::QueueContext& ctx, const PipelineServices& services) {
  return PdfExaminer{services.pdf_tool, services.run, ctx.blocking_pool, ctx.data_dir};
}

runtime::AsyncSemaphore& pdf_examination_permits() {
  static runtime::AsyncSemaphore* permits = new runtime::AsyncSemaphore(PDF_EXAMINATIONS_AT_ONCE);
  return *permits;
}

boost::asio::awaitable<Result<Answer>> examine_pdf(PdfExaminer examiner, Examination examination,
                                                   fs::path document) {
  const auto permit = co_await pdf_examination_permits().acquire();

  std::optional<Result<Prepared>> prepared;
  try {
    prepared.emplace(co_await runtime::run_blocking(
        examiner.pool, [&] { return prepare(document, *examiner.data_dir); }));
  } catch (...) {
    prepared.emplace(Error(task_failure_text(std::current_exception())));
  }
  if (!*prepared) co_return std::move(*prepared).error();
  if ((*prepared)->unreadable) {
    co_return pdf_examine::refused_answer(Refusal::file, std::move(*(*prepared)->unreadable));
  }
  ExaminationFolder& folder = *(*prepared)->folder;
  const fs::path work = folder.path();

  auto answer = co_await run_program(examiner, examination, document, work);
  if (answer && examination == Examination::remove_blank_pages &&
      answer->kind == Answer::Kind::removed && answer->number > 0) {
    const fs::path copy = work / WITHOUT_BLANK_PAGES;
    std::optional<Status> replaced;
    try {
      replaced = co_await runtime::run_blocking(examiner.pool,
                                                [&] { return replace_with_copy(document, copy); });
    } catch (...) {
      replaced = Error(task_failure_text(std::current_exception()));
    }
    if (!*replaced) {
      answer = pdf_examine::failed_answer(
          Error("无法保存分页调整后的 PDF").caused_by(replaced->error().message()));
    }
  }
  co_await runtime::run_blocking(examiner.pool, [&folder] { folder.remove(); });
  co_return answer;
}

}  // namespace orvane::queue
