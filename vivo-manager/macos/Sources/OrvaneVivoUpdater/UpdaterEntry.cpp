/*
 * Turns the command-line words into one run of the updater and an exit status. The first word
 * selects the command and the rest become its options; the logger is created before either is
 * looked at, so that argument errors are logged too. Failures from all of these steps meet in one
 * place, where they are reported.
 */
#include "OrvaneVivoUpdater/UpdaterEntry.hpp"

#include <optional>

#include "OrvaneVivoCore/TextRules.hpp"
#include "OrvaneVivoUpdater/ManagerUpdater.hpp"
#include "OrvaneVivoUpdater/ParsedArguments.hpp"
#include "OrvaneVivoUpdater/UpdateLogger.hpp"

namespace orvane::vivo_updater {
namespace {

Status runCommand(const std::vector<std::string>& words, const UpdaterPlatform& platform,
                  const UpdateLogger& logger) {
  if (words.empty()) return vivo_core::unexpected(UpdaterError::invalidArguments("缺少更新命令"));
  const std::string& command = words.front();
  // Options are parsed before the command is recognised, so a malformed option is reported even
  // when the command is unknown as well.
  VIVO_TRY(const ParsedArguments options,
           ParsedArguments::parse(std::vector<std::string>(words.begin() + 1, words.end())));
  ManagerUpdater updater(platform, logger);
  if (vivo_core::sameText(command, "prepare")) return updater.prepare(options);
  if (vivo_core::sameText(command, "install")) return updater.install(options);
  return vivo_core::unexpected(UpdaterError::invalidArguments("未知更新命令：" + command));
}

}  // namespace

int runUpdater(const std::vector<std::string>& words, const UpdaterPlatform& platform,
               std::ostream& standardError) {
  // Stays empty if finding the logs folder fails; the error then goes to standard error alone.
  std::optional<UpdateLogger> logger;
  Status outcome = guarded([&]() -> Status {
    logger.emplace(platform.logsDirectory());
    return runCommand(words, platform, *logger);
  });
  if (outcome) return 0;
  // Building the description allocates memory and may itself throw, which must not replace the
  // exit status.
  try {
    const std::string description = outcome.error().description();
    if (logger) logger->write("Updater error: " + description);
    standardError << description << "\n";
    standardError.flush();
  } catch (...) {
    // Not even the report could be built; the exit status still tells the caller.
  }
  return 1;
}

}  // namespace orvane::vivo_updater
