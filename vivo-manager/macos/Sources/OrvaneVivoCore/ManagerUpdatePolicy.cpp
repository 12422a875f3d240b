/*
 * Decides whether a path is one of the two places where the manager app may be updated, and holds
 * the build's team identifier.
 */
#include "OrvaneVivoCore/ManagerUpdatePolicy.hpp"

#include <string>

#include "OrvaneVivoCore/FilePaths.hpp"
#include "OrvaneVivoCore/TextRules.hpp"

#ifndef ORVANE_VIVO_TEAM_IDENTIFIER
#error "ORVANE_VIVO_TEAM_IDENTIFIER must be set by the build"
#endif

namespace orvane::vivo_core::ManagerUpdatePolicy {

const std::string_view teamIdentifier = ORVANE_VIVO_TEAM_IDENTIFIER;

bool isSupportedTarget(std::string_view target, std::string_view homeDirectory) {
  const std::string path = standardizePath(target);
  const std::string system = standardizePath(appendPath("/Applications", appName));
  if (sameText(path, system)) return true;
  // The per-user location is built only once the system-wide one has failed to match; either is
  // enough.
  const std::string user =
      standardizePath(appendPath(appendPath(homeDirectory, "Applications"), appName));
  return sameText(path, user);
}

}  // namespace orvane::vivo_core::ManagerUpdatePolicy
