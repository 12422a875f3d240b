// The updater's English log: one "[<UTC time>] <message>" line per event, appended to
// "updater.log" in the manager's logs folder. Writing never fails.
#pragma once

#include <string>

namespace orvane::vivo_updater {

class UpdateLogger {
 public:
  // Creates `logsFolder` with its missing parents (a failure is ignored).
  explicit UpdateLogger(const std::string& logsFolder);

  const std::string& logURL() const { return logURL_; }
  void write(const std::string& message) const;

 private:
  std::string logURL_;
};

}  // namespace orvane::vivo_updater
