// Runs the installer script under /bin/sh and reads back what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"
#include "OrvaneVivoCore/ServiceStatus.hpp"

namespace orvane::vivo_core {

struct InstallerCommandResult {
  std::string standardOutput;
  std::string standardError;
  std::int32_t exitCode = 0;

  bool operator==(const InstallerCommandResult&) const = default;
};

class InstallerClientError {
 public:
  enum class Kind { missingInstaller, commandFailed, invalidResponse };

  static InstallerClientError missingInstaller(std::string path);
  static InstallerClientError commandFailed(InstallerCommandResult result);
  static InstallerClientError invalidResponse(std::string text);

  Kind kind() const { return kind_; }
  // The script's path (missingInstaller) or the status line that failed to read (invalidResponse).
  const std::string& text() const { return text_; }
  const InstallerCommandResult& result() const { return result_; }
  std::string errorDescription() const;

 private:
  explicit InstallerClientError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  InstallerCommandResult result_;
};

// A failure of the client: its own error, or the shell that could not be started.
using InstallerFailure = std::variant<InstallerClientError, PlatformError>;
std::string describe(const InstallerFailure& failure);

class InstallerClient {
 public:
  explicit InstallerClient(std::string installerURL) : installerURL_(std::move(installerURL)) {}

  const std::string& installerURL() const { return installerURL_; }

  // Runs "/bin/sh" <script> <arguments...> and waits for it; a status other than 0 is a failure.
  Result<InstallerCommandResult, InstallerFailure> run(
      const std::vector<std::string>& arguments) const;

  // Runs "status" "--json" and reads the last non-empty line of standard output.
  Result<ServiceStatus, InstallerFailure> status() const;

 private:
  std::string installerURL_;
};

}  // namespace orvane::vivo_core
