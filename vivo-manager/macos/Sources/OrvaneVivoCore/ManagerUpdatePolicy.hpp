// The fixed facts about the manager app that an update must respect.
#pragma once

#include <string_view>

namespace orvane::vivo_core::ManagerUpdatePolicy {

// File name of the manager app bundle.
inline constexpr std::string_view appName = "Orvane Vivo.app";
// The bundle identifier that a candidate app must declare.
inline constexpr std::string_view bundleIdentifier = "dev.orvane.vivo";
// The signing team of the manager app (a build setting: 10 upper-case letters and digits).
extern const std::string_view teamIdentifier;

// Whether `target` is /Applications/Orvane Vivo.app or Applications/Orvane Vivo.app inside
// `homeDirectory`. Both are compared as standardized paths; nothing on disk is consulted.
bool isSupportedTarget(std::string_view target, std::string_view homeDirectory);

}  // namespace orvane::vivo_core::ManagerUpdatePolicy
