// Process logging: one line per event on standard output with UTC time,
// level, spans, target, message and name=value fields.
//
// The filter comes from SPDLOG_LEVEL as directives "target=level,..." (a
// directive that is only a level sets the default level, one that is only a
// target enables every level of it); a directive matches the
// target itself and every target beneath it ("a" matches "a::b").
// Default "orvane_vivo_server=info" (also when SPDLOG_LEVEL does not parse); a
// set but empty SPDLOG_LEVEL lets only errors through. The longest matching
// target wins; a target that no directive matches takes the bare level, or is
// off without one. NO_COLOR (non-empty) turns colours off.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvane::log {

enum class Level { trace, debug, info, warn, error };

inline constexpr std::string_view SERVER = "orvane_vivo_server";
inline constexpr std::string_view API = "orvane_vivo_server::api";
inline constexpr std::string_view QUEUE = "orvane_vivo_server::queue";
inline constexpr std::string_view DATABASE = "orvane_vivo_server::database";
inline constexpr std::string_view HTTP = "orvane_vivo_api::server";

struct Field {
  std::string_view name;
  std::string value;
};

// Installs the process-wide logger once; later calls re-read the environment.
void install_logging();

// Installs a filter from directive text (for tests); false when it does not parse.
bool set_filter(std::string_view directives);

bool enabled(Level level, std::string_view target);

// Writes one event. `span` names the enclosing span ("" for none).
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {}, std::string_view span = {});

// Optional sink that receives each formatted line instead of stdout (tests).
void set_capture(std::vector<std::string>* lines);

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::trace, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::error, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::debug, target, message, fields);
}

}  // namespace orvane::log
