// The PDF is written to a temporary file beside the target and renamed onto it
// only when complete, so that a failed run leaves no file behind.
#pragma once

#include <string>

#include "common/error.hpp"

namespace orvane::image_to_pdf {

class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& target);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~OutputFile();

  int fd() const { return fd_; }

  // Makes the file durable and moves it onto the target (replacing any file there).
  Status commit();

 private:
  OutputFile(std::string target, std::string temp, int fd);

  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

// Removes a temporary file still in place when the process is asked to stop
// (SIGTERM, SIGINT, SIGHUP).
void install_cleanup_on_signals();

}  // namespace orvane::image_to_pdf
