/*
 * Decides whether a settings patch needs the administrator and folds the patch into a settings
 * object held in memory. Both functions go by whether a member is present, not by its value.
 * Nothing is stored here, so the caller saves the result once the merge has succeeded.
 */
#include "api/system/settings_patch.hpp"

#include "common/utf8.hpp"

namespace orvane::api {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

bool is_printer_key(std::string_view key) {
  // The length counts bytes: a key of 127 passes, one of 128 fails.
  return !key.empty() && key.size() <= 127 && !database::has_disallowed_name_char(key);
}

}  // namespace

bool patch_needs_admin(const vivo::SettingsPatch& patch) {
  return patch.server_display_name || patch.printer_display_names || patch.public_url ||
         patch.wps_cli_path;
}

Status merge_settings_patch(database::Settings& settings, const vivo::SettingsPatch& patch) {
  if (patch.server_display_name) settings.server_display_name = trimmed(*patch.server_display_name);
  if (patch.printer_display_names) {
    // Names are merged key by key, so printers the patch doesn't mention keep their names.
    for (const auto& [key, value] : *patch.printer_display_names) {
      if (!is_printer_key(key)) return Error("打印机名称无效");
      std::string name = trimmed(value);
      if (name.empty()) {
        settings.printer_display_names.erase(key);
      } else {
        settings.printer_display_names[key] = std::move(name);
      }
    }
  }
  if (patch.printer) settings.printer = trimmed(*patch.printer);
  if (patch.media) settings.media = trimmed(*patch.media);
  if (patch.sides) settings.sides = std::string(model::sides_text(*patch.sides));
  // The test is for presence, so a patch holding false still overwrites a stored true.
  if (patch.fit_to_page) settings.fit_to_page = *patch.fit_to_page;
  if (patch.color) settings.color = *patch.color;
  if (patch.copies) settings.copies = *patch.copies;
  if (patch.auto_print) settings.auto_print = *patch.auto_print;
  if (patch.public_url) {
    // White space goes first, since a trailing blank would hide the slashes from the loop: "host//
    // " ends as "host".
    std::string_view url = trim_unicode_whitespace(*patch.public_url);
    while (url.ends_with('/')) url.remove_suffix(1);
    settings.public_url = std::string(url);
  }
  if (patch.max_upload_mb) settings.max_upload_mb = *patch.max_upload_mb;
  if (patch.wps_cli_path) settings.wps_cli_path = trimmed(*patch.wps_cli_path);
  return {};
}

}  // namespace orvane::api
