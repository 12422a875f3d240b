#include "vivo/file_body.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/blocking.hpp"
#include "common/os_error.hpp"

namespace orvane::vivo {
namespace {

// One piece of the file per blocking task. A download that waits on a slow
// client holds its piece until the client takes it: a small piece keeps what
// many such downloads hold small (the socket's send buffer, in the kernel,
// holds more), and a megabyte still takes only 32 tasks.
constexpr std::size_t PIECE = 32 * 1024;

}  // namespace

void FileStream::Unmap::operator()(char* piece) const { ::munmap(piece, PIECE); }

FileStream::FileStream(int fd, std::uint64_t size, boost::asio::any_io_executor blocking)
    : fd_(fd), size_(size), blocking_(std::move(blocking)) {}

FileStream::~FileStream() { ::close(fd_); }

Result<std::shared_ptr<FileStream>> FileStream::open(const std::filesystem::path& path,
                                                     boost::asio::any_io_executor blocking) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(fmt::format("无法读取文件 {}", path.string())).caused_by(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(fd);
    return Error(fmt::format("无法读取文件 {}", path.string())).caused_by(os_error_text(error));
  }
  return std::shared_ptr<FileStream>(
      new FileStream(fd, static_cast<std::uint64_t>(st.st_size), std::move(blocking)));
}

boost::asio::awaitable<Result<std::string_view>> FileStream::next() {
  if (sent_ >= size_) {
    buffer_.reset();
    co_return std::string_view();
  }
  if (!buffer_) {
    // Mapped apart from the heap: when the download ends the piece goes back
    // to the system, where a freed heap chunk would stay with the process.
    void* mapped =
        ::mmap(nullptr, PIECE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) co_return Error("无法读取文件").caused_by(os_error_text(errno));
    buffer_.reset(static_cast<char*>(mapped));
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size_ - sent_));
  auto read = co_await run_blocking(blocking_, [this, want]() -> Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer_.get(), want, static_cast<off_t>(sent_));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Error("无法读取文件").caused_by(os_error_text(errno));
    }
  });
  if (!read) co_return std::move(read).error();
  // A file that shrank since it was opened cannot fill its announced length.
  if (*read == 0) co_return Error("文件在发送时变短");
  sent_ += *read;
  co_return std::string_view(buffer_.get(), *read);
}

}  // namespace orvane::vivo
