#include "main/config.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <sodium.h>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace orvane::startup {
namespace {

// A text variable counts as absent when unset or not valid UTF-8.
std::optional<std::string> read_text(const EnvReader& env, const char* name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

Result<boost::asio::ip::address> parse_host(const std::string& text) {
  boost::system::error_code ec;
  auto v4 = boost::asio::ip::make_address_v4(text, ec);
  if (!ec) return boost::asio::ip::address(v4);
  auto v6 = boost::asio::ip::make_address_v6(text, ec);
  // Scoped addresses ("fe80::1%eth0") are not in the standard textual form.
  if (!ec && text.find('%') == std::string::npos) return boost::asio::ip::address(v6);
  return Error("ORVANE_HOST 必须是有效 IP 地址").caused_by("invalid IP address syntax");
}

// Decimal digits with one optional leading "+", as an unsigned 16-bit number.
Result<std::uint16_t> parse_port(const std::string& text) {
  const Error invalid("ORVANE_PORT 必须是有效端口");
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    return Error(invalid).caused_by("cannot parse integer from empty string");
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error(invalid).caused_by("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return Error(invalid).caused_by("number too large to fit in target type");
  }
  if (value == 0) return invalid;
  return static_cast<std::uint16_t>(value);
}

// The setup form accepts codes of 6 to 128 characters; a configured code
// outside that range, the empty one included, could never be typed in, so a
// new one is made instead and the administrator is told.
std::string choose_setup_code(const std::optional<std::string>& configured) {
  if (configured) {
    const std::size_t chars = utf8_length(*configured);
    if (chars >= 6 && chars <= 128) return *configured;
    log::warn(log::SERVER, "ORVANE_SETUP_CODE 长度必须为 6 到 128 个字符，已改用随机验证码");
  }
  return generate_setup_code();
}

std::optional<std::string> normalise_public_url(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view url = trim_unicode_whitespace(*raw);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return std::nullopt;
  return std::string(url);
}

}  // namespace

std::optional<std::string> read_process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<runtime::ServerConfig> load_server_config(const EnvReader& env,
                                                 const std::string& default_data_dir) {
  runtime::ServerConfig config;

  const auto host = read_text(env, "ORVANE_HOST");
  ORVANE_TRY(config.host, parse_host(host.value_or("0.0.0.0")));

  const auto port = read_text(env, "ORVANE_PORT");
  ORVANE_TRY(config.port, parse_port(port.value_or("6176")));

  // Any bytes make a path; only an unset variable takes the default.
  config.data_dir = env("ORVANE_DATA_DIR").value_or(default_data_dir);

  // See choose_setup_code for the codes that are used.
  config.setup_code = choose_setup_code(read_text(env, "ORVANE_SETUP_CODE"));

  config.public_url = normalise_public_url(read_text(env, "ORVANE_PUBLIC_URL"));
  return config;
}

std::string setup_code_from_random(std::uint32_t value) {
  return fmt::format("{:06}", value % 1000000u);
}

std::string generate_setup_code() {
  if (sodium_init() < 0) std::abort();  // no safe random source: never fall back
  std::uint32_t value = 0;
  randombytes_buf(&value, sizeof value);
  return setup_code_from_random(value);
}

}  // namespace orvane::startup
