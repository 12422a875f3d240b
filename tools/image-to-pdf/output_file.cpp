/*
 * Builds the PDF under a temporary name in the target's folder and renames it onto the target when
 * committed. The temporary path is held both in the object, for the destructor, and in a static
 * buffer, for the signal handler. Creation fills both and a successful commit clears both, so a
 * failure in between leaves the removal to the destructor. The static buffer has room for one
 * path, that of the latest file created.
 */
#include "output_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::image_to_pdf {
namespace {

// The temporary path for the signal handler (async-signal-safe access only).
char g_pending[4096];
volatile std::sig_atomic_t g_has_pending = 0;

void remember(const std::string& temp) {
  // The flag is down while the path is copied, so the handler does not unlink a half-written name.
  g_has_pending = 0;
  if (temp.size() < sizeof g_pending) {
    std::memcpy(g_pending, temp.c_str(), temp.size() + 1);
    g_has_pending = 1;
  }
}

void forget() { g_has_pending = 0; }

// Restoring the default action and raising the signal again lets the process end by that signal,
// as its parent would expect.
void on_signal(int sig) {
  if (g_has_pending) ::unlink(g_pending);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

Error system_error(const char* what, int err) {
  return Error(std::string(what) + std::strerror(err));
}

}  // namespace

OutputFile::OutputFile(std::string target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  // The moved-from object must neither close the descriptor nor unlink the file, which now belong
  // to the new one.
  other.fd_ = -1;
  other.temp_.clear();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    forget();
  }
}

Result<OutputFile> OutputFile::create(const std::string& target) {
  // The folder part of the target, kept with its trailing slash ("" for none).
  const auto slash = target.rfind('/');
  std::string temp = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  temp.append(".orvane-image-to-pdf-XXXXXX");
  // mkostemp replaces the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return system_error("无法创建 PDF 文件：", errno);
  temp.assign(name.data());
  remember(temp);
  // A plain new file: read and write as the file-creation mask allows.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return OutputFile(std::move(target), std::move(temp), fd);
}

Status OutputFile::commit() {
  if (::fsync(fd_) != 0) return system_error("无法写入 PDF 文件：", errno);
  const int fd = fd_;
  // Given up before close, so that the destructor does not close the same number again when close
  // reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return system_error("无法写入 PDF 文件：", errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return system_error("无法保存 PDF 文件：", errno);
  }
  temp_.clear();
  forget();
  return {};
}

void install_cleanup_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace orvane::image_to_pdf
