/*
 * Fills, checks, loads and stores the one settings row. The load turns each column into a field by
 * its position, and the save binds the fields in parameter order, with the printer names carried
 * as JSON text. Checking is a separate step that neither of them calls, so a load can return
 * values that validation would refuse. The default server name must pass the same display name
 * rule as a stored one.
 */
#include "database/settings.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "database/columns.hpp"
#include "database/public_url.hpp"

namespace orvane::database {

Settings default_settings() {
  Settings settings;
  settings.server_name = default_server_name();
  return settings;
}

// UTF-8 is checked before decoding, and the limit counts code points, not bytes: 100 Chinese
// characters of three bytes each pass, although they take 300 bytes.
bool is_valid_display_name(std::string_view text) {
  if (text.empty() || !is_valid_utf8(text)) return false;
  const auto chars = utf8_decode(text);
  if (chars.size() > 100) return false;
  for (char32_t c : chars) {
    if (is_control_char(c)) return false;
  }
  return true;
}

// The bytes of a multi-byte UTF-8 character are 0x80 or above, so non-ASCII text is always
// disallowed. Empty text gives false, which is why is_name_of_length tests for it separately.
bool has_disallowed_name_char(std::string_view text) {
  for (unsigned char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!allowed) return true;
  }
  return false;
}

bool is_valid_sides_text(std::string_view text) {
  return text == "one-sided" || text == "two-sided-long-edge" || text == "two-sided-short-edge";
}

namespace {

bool is_name_of_length(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && !has_disallowed_name_char(text);
}

std::string_view trim(std::string_view text) {
  return is_valid_utf8(text) ? trim_unicode_whitespace(text) : text;
}

}  // namespace

// Stops at the first broken rule, so the order of the checks decides which message is returned.
// The custom server name, public URL and WPS path may be empty; printer and media may not.
Status validate_settings(const Settings& s) {
  if (!is_valid_display_name(s.server_name)) return Error("打印服务原始名称无效");
  if (!s.server_display_name.empty() && !is_valid_display_name(s.server_display_name)) {
    return Error("打印服务自定义名称无效");
  }
  if (s.printer_display_names.size() > 100) return Error("打印机自定义名称无效");
  for (const auto& [printer, name] : s.printer_display_names) {
    if (!is_name_of_length(printer, 127) || !is_valid_display_name(name)) {
      return Error("打印机自定义名称无效");
    }
  }
  if (!is_name_of_length(s.printer, 127)) return Error("打印机名称无效");
  if (!is_name_of_length(s.media, 64)) return Error("纸张规格无效");
  if (!is_valid_sides_text(s.sides)) return Error("双面设置无效");
  if (s.copies < 1 || s.copies > 20) return Error("打印份数必须在 1 到 20 之间");
  if (s.max_upload_mb < 1 || s.max_upload_mb > 1024) {
    return Error("上传限制必须在 1 到 1024 MB 之间");
  }
  if (!s.public_url.empty()) {
    auto url = detail::parse_absolute_url(s.public_url);
    if (!url) return Error("外部地址无效").caused_by(url.error().message());
    if ((url->scheme != "http" && url->scheme != "https") || !url->has_host) {
      return Error("外部地址必须以 http:// 或 https:// 开头");
    }
  }
  // The empty test comes first because front() needs at least one character. Only the leading
  // slash is checked, not whether the file exists.
  if (!s.wps_cli_path.empty() && s.wps_cli_path.front() != '/') {
    return Error("WPS CLI 路径必须是绝对路径");
  }
  return {};
}

// A value that is present but invalid does not end the search; the next source is tried.
std::string default_server_name_from(std::optional<std::string_view> env_value,
                                     std::optional<std::string_view> host_name) {
  if (env_value && is_valid_utf8(*env_value)) {
    const auto name = trim(*env_value);
    if (is_valid_display_name(name)) return std::string(name);
  }
  if (host_name && is_valid_utf8(*host_name)) {
    auto name = trim(*host_name);
    constexpr std::string_view LOCAL = ".local";
    // Endings are removed until none is left: "Office.local.local" becomes "Office". A host called
    // just ".local" ends up empty, fails the name check and gives the fallback.
    while (name.size() >= LOCAL.size() && name.substr(name.size() - LOCAL.size()) == LOCAL) {
      name.remove_suffix(LOCAL.size());
    }
    if (is_valid_display_name(name)) return std::string(name);
  }
  return std::string(FALLBACK_SERVER_NAME);
}

std::string default_server_name() {
  std::optional<std::string_view> env;
  if (const char* value = std::getenv("ORVANE_SERVER_NAME")) env = value;
  // gethostname may leave a cut-off name without a terminator. Passing 255 of the 256 zeroed bytes
  // keeps the last one zero, and strnlen stays inside the same limit.
  char buffer[256] = {};
  std::optional<std::string_view> host;
  if (::gethostname(buffer, 255) == 0) host = std::string_view(buffer, ::strnlen(buffer, 255));
  return default_server_name_from(env, host);
}

namespace {

Result<std::map<std::string, std::string>> parse_display_names(const Statement& row, int index) {
  ORVANE_TRY(std::string text, read_text(row, index));
  auto json = parse_json_strict(text);
  if (!json) {
    return Error(fmt::format("conversion failed for column {} (printer_display_names)", index))
        .caused_by(json.error().message());
  }
  if (!json->is_object()) {
    return Error(fmt::format(
        "conversion failed for column {} (printer_display_names): expected a JSON object", index));
  }
  std::map<std::string, std::string> names;
  for (const auto& [key, value] : json->items()) {
    if (!value.is_string()) {
      return Error(fmt::format(
          "conversion failed for column {} (printer_display_names): expected a string for `{}`",
          index, key));
    }
    names.emplace(key, value.get<std::string>());
  }
  return names;
}

// Checks the range before the caller narrows the value. A stored copies of 300 would become 44 in
// a uint8_t; here it is an error that names the column.
Result<std::int64_t> read_ranged(const Statement& row, int index, std::int64_t max) {
  ORVANE_TRY(std::int64_t value, read_integer(row, index));
  if (value < 0 || value > max) {
    return Error(fmt::format("integer {} out of range at index {} ({})", value, index,
                             row.column_name(index)));
  }
  return value;
}

}  // namespace

Result<Settings> blocking::load_settings(const Database& db) {
  ORVANE_TRY(auto lock, blocking::lock_database(db));
  ORVANE_TRY(Statement row,
             lock->prepare("SELECT server_name, server_display_name, printer_display_names, "
                           "printer, media, sides, fit_to_page, color, copies, auto_print, "
                           "max_upload_mb, public_url, wps_cli_path FROM settings WHERE "
                           "singleton = 1"));
  ORVANE_TRY(bool found, row.step());
  if (!found) return Error("Query returned no rows");
  Settings s;
  // The indexes follow the SELECT list above, so a column added or moved there must change here
  // too.
  ORVANE_TRY(s.server_name, read_text(row, 0));
  ORVANE_TRY(s.server_display_name, read_text(row, 1));
  ORVANE_TRY(s.printer_display_names, parse_display_names(row, 2));
  ORVANE_TRY(s.printer, read_text(row, 3));
  ORVANE_TRY(s.media, read_text(row, 4));
  ORVANE_TRY(s.sides, read_text(row, 5));
  ORVANE_TRY(s.fit_to_page, read_bool(row, 6));
  ORVANE_TRY(s.color, read_bool(row, 7));
  // 255 is what the field can hold, not the limit of validate_settings: a stored 50 loads here and
  // is refused only there.
  ORVANE_TRY(auto copies, read_ranged(row, 8, 255));
  s.copies = static_cast<std::uint8_t>(copies);
  ORVANE_TRY(s.auto_print, read_bool(row, 9));
  ORVANE_TRY(auto max_upload, read_ranged(row, 10, 65535));
  s.max_upload_mb = static_cast<std::uint16_t>(max_upload);
  ORVANE_TRY(s.public_url, read_text(row, 11));
  ORVANE_TRY(s.wps_cli_path, read_text(row, 12));
  return s;
}

Status blocking::save_settings(Connection& conn, const Settings& s) {
  Json names = Json::object();
  for (const auto& [printer, name] : s.printer_display_names) names[printer] = name;
  std::string names_text;
  // The names become text before any SQL runs, so a name that cannot be written leaves the row as
  // it was.
  try {
    names_text = dump_json(names);
  } catch (const std::exception& e) {  // text that is not UTF-8
    return Error(e.what());
  }
  // The list at the end binds to ?1 to ?13 by position, so columns, placeholders and values must
  // keep one order. With the fixed key 1, a first save inserts and a later one overwrites every
  // column, so pass a complete Settings.
  ORVANE_TRY(
      int changed,
      conn.execute("INSERT INTO settings (singleton, server_name, server_display_name, "
                   "printer_display_names, printer, media, sides, fit_to_page, color, copies, "
                   "auto_print, max_upload_mb, public_url, wps_cli_path) VALUES(1, ?1, ?2, ?3, ?4, "
                   "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(singleton) DO UPDATE SET "
                   "server_name=excluded.server_name, "
                   "server_display_name=excluded.server_display_name, "
                   "printer_display_names=excluded.printer_display_names, "
                   "printer=excluded.printer, media=excluded.media, sides=excluded.sides, "
                   "fit_to_page=excluded.fit_to_page, color=excluded.color, "
                   "copies=excluded.copies, auto_print=excluded.auto_print, "
                   "max_upload_mb=excluded.max_upload_mb, public_url=excluded.public_url, "
                   "wps_cli_path=excluded.wps_cli_path",
                   {s.server_name, s.server_display_name, names_text, s.printer, s.media, s.sides,
                    s.fit_to_page, s.color, s.copies, s.auto_print, s.max_upload_mb, s.public_url,
                    s.wps_cli_path}));
  (void)changed;
  return {};
}

bool blocking::public_url_is_https(const Database& db,
                                   const std::optional<std::string>& configured_public_url) {
  constexpr std::string_view HTTPS = "https://";
  if (configured_public_url && configured_public_url->starts_with(HTTPS)) return true;
  auto settings = blocking::load_settings(db);
  return settings && settings->public_url.starts_with(HTTPS);
}

}  // namespace orvane::database
