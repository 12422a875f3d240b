// The single settings row: the Settings value, its defaults, reading,
// writing and validation, and the name rules shared with other modules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "database/database.hpp"

namespace orvane::database {

inline constexpr std::string_view DEFAULT_PRINTER = "Epson_L6176";
inline constexpr std::string_view DEFAULT_WPS_CLI_PATH =
    "/Applications/wpsoffice.app/Contents/MacOS/wpscli";
inline constexpr std::string_view FALLBACK_SERVER_NAME = "Orvane Server";

struct Settings {
  std::string server_name;
  std::string server_display_name;
  std::map<std::string, std::string> printer_display_names;
  std::string printer{DEFAULT_PRINTER};
  std::string media = "A4";
  std::string sides = "two-sided-long-edge";
  bool fit_to_page = true;
  bool color = true;
  std::uint8_t copies = 1;
  bool auto_print = true;
  std::uint16_t max_upload_mb = 100;
  std::string public_url;
  std::string wps_cli_path{DEFAULT_WPS_CLI_PATH};

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings of a fresh installation (server_name from default_server_name).
Settings default_settings();

// The first broken rule's sentence, e.g. "打印份数必须在 1 到 20 之间".
Status validate_settings(const Settings& settings);

// ORVANE_SERVER_NAME (trimmed) when a valid display name, else the host name
// without its ".local" endings when valid, else "Orvane Server".
std::string default_server_name();
// The same rule over given values (absent: unset / lookup failed).
std::string default_server_name_from(std::optional<std::string_view> env_value,
                                     std::optional<std::string_view> host_name);

// Non-empty, at most 100 characters, no character in U+0000..U+001F or
// U+007F..U+009F.
bool is_valid_display_name(std::string_view text);

// True when any byte is not an ASCII letter, digit, "_", "." or "-".
bool has_disallowed_name_char(std::string_view text);

// "one-sided", "two-sided-long-edge" or "two-sided-short-edge".
bool is_valid_sides_text(std::string_view text);

namespace blocking {

// Reads the row "singleton = 1"; a missing row or a value that does not fit
// its field is an error. Locks the store for its one statement.
Result<Settings> load_settings(const Database& db);

// Writes the row (insert or update) on a connection the caller holds locked.
// Checks nothing: callers run validate_settings first.
Status save_settings(Connection& conn, const Settings& settings);

// Whether cookies are marked Secure: the configured public URL when it begins
// with "https://", else the stored one; a failed read gives false.
bool public_url_is_https(const Database& db,
                         const std::optional<std::string>& configured_public_url);

}  // namespace blocking

}  // namespace orvane::database
