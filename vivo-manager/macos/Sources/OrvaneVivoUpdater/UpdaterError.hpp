// The updater's own errors, and a failure of a command: either one of them or a system error.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "OrvaneVivoCore/PlatformError.hpp"
#include "OrvaneVivoCore/Result.hpp"

namespace orvane::vivo_updater {

class UpdaterError {
 public:
  enum class Kind {
    invalidArguments,
    commandFailed,
    invalidApplication,
    invalidDiskImage,
    unsupportedInstallLocation,
    parentDidNotExit
  };

  static UpdaterError invalidArguments(std::string text);
  static UpdaterError commandFailed(std::string toolPath, std::string detail);
  static UpdaterError invalidApplication(std::string check);
  static UpdaterError invalidDiskImage() { return UpdaterError(Kind::invalidDiskImage); }
  static UpdaterError unsupportedInstallLocation() {
    return UpdaterError(Kind::unsupportedInstallLocation);
  }
  static UpdaterError parentDidNotExit() { return UpdaterError(Kind::parentDidNotExit); }

  Kind kind() const { return kind_; }
  std::string errorDescription() const;

 private:
  explicit UpdaterError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::string detail_;
};

class Failure {
 public:
  Failure(UpdaterError e) : v_(std::move(e)) {}              // NOLINT
  Failure(vivo_core::PlatformError e) : v_(std::move(e)) {}  // NOLINT

  const UpdaterError* updaterError() const { return std::get_if<UpdaterError>(&v_); }
  // The user-facing text: the updater's own sentence, or the system's description.
  std::string description() const;

 private:
  std::variant<UpdaterError, vivo_core::PlatformError> v_;
};

using Status = vivo_core::Result<void, Failure>;
template <class T>
using Outcome = vivo_core::Result<T, Failure>;

// The exception being handled as a failure: memory running out as the system's "out of memory"
// error, any other exception with its own text. Call only inside a catch block.
Failure currentExceptionFailure();

// Runs `step`; an exception that it lets out becomes its failure, so that the clean-up after it
// and the one-line report still happen.
template <class Step>
auto guarded(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    return vivo_core::unexpected(currentExceptionFailure());
  }
}

}  // namespace orvane::vivo_updater
