// Applying a settings patch to the stored settings.
#pragma once

#include "common/error.hpp"
#include "database/settings.hpp"
#include "vivo/models/request_models.hpp"

namespace orvane::api {

inline constexpr std::string_view ADMIN_ONLY_SETTINGS = "只有管理员可以修改打印服务和打印机名称";

// Whether the patch touches what only the administrator may change: the
// display names, the public address (it decides where invitation links lead
// and whether cookies need https) or the WPS path, with any value, empty ones
// included.
bool patch_needs_admin(const vivo::SettingsPatch& patch);

// Writes the members the patch holds into `settings`: texts trimmed of
// white space (the public URL also of trailing "/"), a display name that
// trims to nothing removed from the map. A display-name key that is not 1 to
// 127 bytes of ASCII letters, digits, "_", "." and "-" fails with
// "打印机名称无效" (the settings are then left half-merged: discard them).
Status merge_settings_patch(database::Settings& settings, const vivo::SettingsPatch& patch);

}  // namespace orvane::api
