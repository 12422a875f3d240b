/*
 * Appends timestamped lines to a log file, opening and closing it for each message, so no
 * descriptor is held between calls; file errors are swallowed to keep logging from stopping an
 * update.
 */
#include "OrvaneVivoUpdater/UpdateLogger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "OrvaneVivoCore/FilePaths.hpp"

namespace orvane::vivo_updater {
namespace {

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

UpdateLogger::UpdateLogger(const std::string& logsFolder)
    : logURL_(vivo_core::appendPath(logsFolder, "updater.log")) {
  // Passing an error code selects the overload that reports file system errors through it instead
  // of throwing.
  std::error_code ignored;
  std::filesystem::create_directories(logsFolder, ignored);
}

void UpdateLogger::write(const std::string& message) const {
  // Appended piece by piece: gcc 12 at -O3 misreads the chained "+" as an overlapping copy.
  std::string line = "[";
  line += utcNow();
  line += "] ";
  line += message;
  line += '\n';
  // O_APPEND places each write at the current end of the file, so earlier lines are kept.
  const int fd = open(logURL_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    // A write may take part of the line, so the loop continues from `written`; an error drops the
    // rest.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace orvane::vivo_updater
