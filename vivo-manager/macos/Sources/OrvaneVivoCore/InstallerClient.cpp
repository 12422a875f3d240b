/*
 * Runs the installer script through /bin/sh and turns the outcome into a value or a typed failure.
 * run() is the way to the shell: it checks that the script exists, captures both streams and fails
 * on an unsuccessful end. status() builds on run() and parses the last line of output. A failure
 * keeps the raw material, and errorDescription() turns it into text for the user later.
 */
#include "OrvaneVivoCore/InstallerClient.hpp"

#include <sys/stat.h>

#include "OrvaneVivoCore/ProcessRunner.hpp"
#include "OrvaneVivoCore/TextRules.hpp"

namespace orvane::vivo_core {

InstallerClientError InstallerClientError::missingInstaller(std::string path) {
  InstallerClientError e(Kind::missingInstaller);
  e.text_ = std::move(path);
  return e;
}

InstallerClientError InstallerClientError::commandFailed(InstallerCommandResult result) {
  InstallerClientError e(Kind::commandFailed);
  e.result_ = std::move(result);
  return e;
}

InstallerClientError InstallerClientError::invalidResponse(std::string text) {
  InstallerClientError e(Kind::invalidResponse);
  e.text_ = std::move(text);
  return e;
}

std::string InstallerClientError::errorDescription() const {
  switch (kind_) {
    case Kind::missingInstaller:
      return "安装器资源不存在：" + text_;
    case Kind::invalidResponse:
      return "无法读取服务状态：" + text_;
    case Kind::commandFailed: {
      // Events from standard error go first, so back() is the last event of standard output if
      // there is one, else the last of standard error. Only without events does the trimmed
      // standard error speak, and after that the exit code.
      auto events = InstallerEvent::events(result_.standardError);
      auto output_events = InstallerEvent::events(result_.standardOutput);
      events.insert(events.end(), output_events.begin(), output_events.end());
      if (!events.empty()) return events.back().message;
      std::string trimmed = trimWhitespaceAndNewlines(result_.standardError);
      if (!trimmed.empty()) return trimmed;
      return "服务命令执行失败（" + std::to_string(result_.exitCode) + "）";
    }
  }
  return {};
}

std::string describe(const InstallerFailure& failure) {
  if (auto* e = std::get_if<InstallerClientError>(&failure)) return e->errorDescription();
  return std::get<PlatformError>(failure).description;
}

Result<InstallerCommandResult, InstallerFailure> InstallerClient::run(
    const std::vector<std::string>& arguments) const {
  struct stat attributes {};
  // Without this test a missing script would surface as a failed shell command instead of
  // missingInstaller.
  if (stat(installerURL_.c_str(), &attributes) != 0) {
    return unexpected(InstallerClientError::missingInstaller(installerURL_));
  }
  // The script and its arguments stay separate words, so the shell does not split or expand them.
  std::vector<std::string> shell_arguments{installerURL_};
  shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
  VIVO_TRY(ProcessOutput output, runProcess("/bin/sh", shell_arguments));
  InstallerCommandResult result{utf8OrEmpty(output.standardOutput),
                                utf8OrEmpty(output.standardError),
                                static_cast<std::int32_t>(output.terminationStatus)};
  // A script ended by a signal fails here too; exitCode then holds the signal's number.
  if (!output.succeeded())
    return unexpected(InstallerClientError::commandFailed(std::move(result)));
  return result;
}

Result<ServiceStatus, InstallerFailure> InstallerClient::status() const {
  VIVO_TRY(const InstallerCommandResult result, run({"status", "--json"}));
  const auto lines = splitLines(result.standardOutput);
  // back() on an empty list is undefined, so this must come first.
  if (lines.empty()) {
    return unexpected(InstallerClientError::invalidResponse("状态命令没有返回内容"));
  }
  auto status = ServiceStatus::fromJsonLine(lines.back());
  if (!status) return unexpected(InstallerClientError::invalidResponse(lines.back()));
  return *status;
}

}  // namespace orvane::vivo_core
