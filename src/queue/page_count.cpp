#include "queue/page_count.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "common/os_error.hpp"
#include "queue/pdf_limits.hpp"

namespace orvane::queue {

namespace {

// Files up to this size are read into memory in one go before parsing: much
// faster than qpdf's seeking reads. Larger files are parsed from the disk.
constexpr std::size_t IN_MEMORY_LIMIT = 64 * 1024 * 1024;

// Opens the document in `pdf`; the OS error text when the file cannot be read.
Result<bool> load_document(QPDF& pdf, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Error(os_error_text(error_number));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > IN_MEMORY_LIMIT) {
    ::close(fd);
    pdf.processFile(path.c_str());
    return true;
  }
  auto buffer = std::make_unique<Buffer>(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (filled < buffer->getSize()) {
    const ssize_t n = ::read(fd, buffer->getBuffer() + filled, buffer->getSize() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error_number = errno;
      ::close(fd);
      return Error(os_error_text(error_number));
    }
    if (n == 0) break;  // the file became shorter meanwhile
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled < buffer->getSize()) {
    auto shorter = std::make_unique<Buffer>(filled);
    std::memcpy(shorter->getBuffer(), buffer->getBuffer(), filled);
    buffer = std::move(shorter);
  }
  auto source = std::make_shared<BufferInputSource>(path.string(), buffer.release(), true);
  pdf.processInputSource(source);
  return true;
}

// The pages of the document's page tree, or why the file could not be
// loaded: the library's or system's error and what kind of failure it was.
struct Loaded {
  enum class Failure { none, file, pdf, password };
  std::size_t pages = 0;
  Failure failure = Failure::none;
  std::string error;
};

Loaded load_and_count(const std::filesystem::path& path) {
  Loaded result;
  const BoundedPdfRead bound(PAGE_COUNT_LIMITS);
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    auto loaded = load_document(pdf, path);
    if (!loaded) {
      result.failure = Loaded::Failure::file;
      result.error = loaded.error().message();
      return result;
    }
    result.pages = pdf.getAllPages().size();
  } catch (const QPDFExc& e) {
    switch (e.getErrorCode()) {
      case qpdf_e_password:
        result.failure = Loaded::Failure::password;
        break;
      case qpdf_e_system:
        result.failure = Loaded::Failure::file;
        break;
      default:
        result.failure = Loaded::Failure::pdf;
        break;
    }
    result.error = e.what();
  } catch (const std::exception& e) {
    result.failure = Loaded::Failure::pdf;
    result.error = e.what();
  }
  // The library gives up on a stream cut off at the limit in its own way (a
  // warning, a missing object, a repair): whatever it made of the file, the
  // file holds more than a PDF may.
  if (bound.exceeded()) {
    result.failure = Loaded::Failure::pdf;
    result.error = bound.why();
  }
  return result;
}

// The checks on a count, in order.
Result<std::uint32_t> checked_count(std::size_t pages) {
  if (pages > std::numeric_limits<std::uint32_t>::max()) return Error("PDF 页数过大");
  if (pages == 0) return Error("PDF 不包含可打印页面");
  if (pages > MAX_PDF_PAGES) return Error("PDF 页数超出支持范围");
  return static_cast<std::uint32_t>(pages);
}

}  // namespace

Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path) {
  Loaded loaded = load_and_count(path);
  if (loaded.failure != Loaded::Failure::none) {
    return Error(fmt::format("无法解析 {}", path.string())).caused_by(std::move(loaded.error));
  }
  return checked_count(loaded.pages);
}

Result<std::uint32_t> count_printable_pdf_pages(const std::filesystem::path& path) {
  Loaded loaded = load_and_count(path);
  std::string_view message;
  switch (loaded.failure) {
    case Loaded::Failure::none:
      return checked_count(loaded.pages);
    case Loaded::Failure::file:
      message = PDF_FILE_UNREADABLE_MESSAGE;
      break;
    case Loaded::Failure::pdf:
      message = PDF_DAMAGED_MESSAGE;
      break;
    case Loaded::Failure::password:
      message = PDF_ENCRYPTED_MESSAGE;
      break;
  }
  return Error(std::string(message)).caused_by(std::move(loaded.error));
}

boost::asio::awaitable<Result<std::uint32_t>> spawn_pdf_page_count(runtime::BlockingPool pool,
                                                                   std::filesystem::path path,
                                                                   PageCounter counter) {
  // The path stays in this frame; the task only borrows it while this
  // coroutine waits for it.
  const std::filesystem::path* file = &path;
  std::optional<Result<std::uint32_t>> count;
  std::string failure;
  const auto permit = co_await pdf_read_permits().acquire();
  try {
    count.emplace(co_await runtime::run_blocking(pool, [file, counter] { return counter(*file); }));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!count) co_return Error(std::string(PAGE_COUNT_TASK_FAILED)).caused_by(std::move(failure));
  co_return std::move(*count);
}

}  // namespace orvane::queue
