// Reading the start-up configuration from the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "runtime/server_config.hpp"

namespace orvane::startup {

inline constexpr std::uint16_t DEFAULT_PORT = 6176;

// Gives the raw bytes of an environment variable, or nothing when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> read_process_env(const char* name);

// Reads ORVANE_HOST, ORVANE_PORT, ORVANE_DATA_DIR, ORVANE_SETUP_CODE and
// ORVANE_PUBLIC_URL in that order; the first invalid one ends it.
// `default_data_dir` stands in when ORVANE_DATA_DIR is unset.
Result<runtime::ServerConfig> load_server_config(const EnvReader& env,
                                                 const std::string& default_data_dir);

// Six decimal digits from the system's random source.
std::string generate_setup_code();

// The setup code for a random number: its remainder modulo 1000000,
// left-padded with "0" to six digits.
std::string setup_code_from_random(std::uint32_t value);

}  // namespace orvane::startup
