#include "queue/conversion_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/blocking.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "pdf-examine/examination_rules.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;

std::string no_pdf_message(std::string_view label) {
  return fmt::format("{} 没有生成可打印的 PDF", label);
}

// The blank-page removal's answer as the removal's result: the pages
// removed, or why the copy stays as it is.
Result<std::size_t> removal_result(const pdf_examine::Answer& answer, const fs::path& target) {
  using pdf_examine::Answer;
  switch (answer.kind) {
    case Answer::Kind::removed:
      return static_cast<std::size_t>(answer.number);
    case Answer::Kind::refused:
      return pdf_examine::uncheckable_pdf(target, answer.texts.front());
    case Answer::Kind::failed:
      return pdf_examine::answer_error(answer);
    case Answer::Kind::pages:
      break;
  }
  return pdf_examine::uncheckable_pdf(target, pdf_examine::answer_error(answer).message());
}

// Copies the converter's output and its permission bits to `target`,
// replacing a file there. A target that cannot be written gives the words of
// the picture tool for the same trouble, with the system's own reason (a
// full disk says so, not just "Input/output error"). Blocking.
Status copy_converted_pdf(const fs::path& source, const fs::path& target) {
  // Never through a link the converter made, whatever it became since the
  // check.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Error(os_error_text(errno));
  struct stat st {};
  const int error = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (error != 0) {
    ::close(in);
    return Error(os_error_text(error));
  }
  const int out =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  int write_error = out < 0 ? errno : 0;
  int read_error = 0;
  std::vector<char> buffer(64 * 1024);
  while (write_error == 0 && read_error == 0) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_error = errno;
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && write_error == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno != EINTR) write_error = errno;
      if (put > 0) done += put;
    }
  }
  if (out >= 0) {
    // An existing target keeps its own bits otherwise.
    if (write_error == 0 && ::fchmod(out, st.st_mode & 07777) != 0) write_error = errno;
    if (::close(out) != 0 && write_error == 0) write_error = errno;
  }
  ::close(in);
  if (read_error != 0) return Error(os_error_text(read_error));
  if (write_error != 0)
    return Error(fmt::format("无法写入 PDF 文件：{}", std::strerror(write_error)));
  return {};
}

}  // namespace

std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

boost::asio::awaitable<Status> check_converted_pdf(runtime::BlockingPool pool, fs::path path,
                                                   std::string label) {
  const boost::asio::any_io_executor blocking = pool->get_executor();
  struct Metadata {
    int error_number = 0;
    bool usable = false;
  };
  std::optional<Metadata> metadata;
  std::exception_ptr failure;
  try {
    metadata = co_await orvane::run_blocking(blocking, [&path] {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return Metadata{errno, false};
      return Metadata{0, S_ISREG(st.st_mode) && st.st_size > 0};
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return Error(no_pdf_message(label)).caused_by(task_failure_text(failure));
  if (metadata->error_number != 0) {
    co_return Error(no_pdf_message(label)).caused_by(os_error_text(metadata->error_number));
  }
  if (!metadata->usable) co_return Error(no_pdf_message(label));
  co_return Status{};
}

boost::asio::awaitable<Status> take_converted_pdf(runtime::BlockingPool pool, fs::path source,
                                                  fs::path target, std::string label) {
  ORVANE_CO_CHECK(co_await check_converted_pdf(pool, source, label));
  const boost::asio::any_io_executor blocking = pool->get_executor();

  // Contents and permission bits; a file at the target is replaced.
  std::optional<Status> copied;
  try {
    copied = co_await orvane::run_blocking(
        blocking, [&source, &target] { return copy_converted_pdf(source, target); });
  } catch (...) {
    copied = Error(std::string(BACKGROUND_TASK_FAILED));
  }
  co_return std::move(*copied);
}

boost::asio::awaitable<Status> finish_conversion(PdfExaminer examiner, fs::path source,
                                                 fs::path target, std::string label) {
  ORVANE_CO_CHECK(co_await take_converted_pdf(examiner.pool, source, target, label));
  auto answer = co_await examine_pdf(std::move(examiner), Examination::remove_blank_pages, target);
  if (!answer) {
    log::warn(log::QUEUE, "空白页检查任务异常，保留原始转换结果",
              {{"provider", label}, {"error", answer.error().message()}});
    co_return Status{};
  }
  auto removed = removal_result(*answer, target);
  if (!removed) {
    log::warn(log::QUEUE, "无法检查文档转换的空白页，保留原始转换结果",
              {{"provider", label}, {"error", removed.error().message()}});
  } else if (*removed > 0) {
    log::info(log::QUEUE, "已移除文档转换产生的空白内页",
              {{"provider", label}, {"removed", std::to_string(*removed)}});
  }
  co_return Status{};
}

}  // namespace orvane::queue
