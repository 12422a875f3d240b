#include "main/config.hpp"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace orvane::startup {
namespace {

using Env = std::map<std::string, std::string>;

Result<runtime::ServerConfig> load(const Env& env) {
  return load_server_config(
      [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      "/default/data");
}

TEST(ServerConfig, DefaultsWhenNothingIsSet) {
  auto config = load({});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->host.to_string(), "0.0.0.0");
  EXPECT_EQ(config->port, 6176);
  EXPECT_EQ(config->data_dir, "/default/data");
  EXPECT_EQ(config->setup_code.size(), 6u);
  EXPECT_FALSE(config->public_url.has_value());
}

TEST(ServerConfig, Ports) {
  struct Case {
    std::string value;
    int port;  // 0 = refused
    bool has_cause;
  };
  const Case cases[] = {
      {"8080", 8080, false}, {"+8080", 8080, false}, {"65535", 65535, false}, {" 8080", 0, true},
      {"", 0, true},         {"+", 0, true},         {"-1", 0, true},         {"65536", 0, true},
      {"++80", 0, true},     {"0", 0, false},        {"abc", 0, true},
  };
  for (const auto& c : cases) {
    auto config = load({{"ORVANE_PORT", c.value}});
    if (c.port != 0) {
      ASSERT_TRUE(config.ok()) << c.value;
      EXPECT_EQ(config->port, c.port) << c.value;
    } else {
      ASSERT_FALSE(config.ok()) << c.value;
      EXPECT_EQ(config.error().message(), "ORVANE_PORT 必须是有效端口") << c.value;
      EXPECT_EQ(config.error().causes().empty(), !c.has_cause) << c.value;
    }
  }
}

TEST(ServerConfig, Hosts) {
  const std::pair<std::string, std::string> accepted[] = {
      {"127.0.0.1", "127.0.0.1"}, {"::", "::"}, {"::1", "::1"}, {"0.0.0.0", "0.0.0.0"}};
  for (const auto& [value, shown] : accepted) {
    auto config = load({{"ORVANE_HOST", value}});
    ASSERT_TRUE(config.ok()) << value;
    EXPECT_EQ(config->host.to_string(), shown);
  }
  for (std::string value : {"[::1]", "localhost", " 0.0.0.0", "", "1.2.3", "127.0.0.1:80"}) {
    auto config = load({{"ORVANE_HOST", value}});
    ASSERT_FALSE(config.ok()) << value;
    EXPECT_EQ(config.error().message(), "ORVANE_HOST 必须是有效 IP 地址");
    EXPECT_FALSE(config.error().causes().empty());
  }
}

TEST(ServerConfig, HostIsCheckedBeforePort) {
  auto config = load({{"ORVANE_HOST", "nope"}, {"ORVANE_PORT", "nope"}});
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "ORVANE_HOST 必须是有效 IP 地址");
}

TEST(ServerConfig, InvalidUtf8CountsAsAbsent) {
  auto config = load({{"ORVANE_PORT", "\xff"}, {"ORVANE_PUBLIC_URL", "http://\xfe"}});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->port, 6176);
  EXPECT_FALSE(config->public_url.has_value());
}

TEST(ServerConfig, DataDirTakesAnyBytes) {
  auto config = load({{"ORVANE_DATA_DIR", "rel/\xff-dir"}});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->data_dir.native(), "rel/\xff-dir");
}

// The WARN lines logged while `load` reads `env`.
std::vector<std::string> warnings_of(const Env& env) {
  std::vector<std::string> lines;
  log::set_capture(&lines);
  auto config = load(env);
  log::set_capture(nullptr);
  EXPECT_TRUE(config.ok());
  std::erase_if(lines,
                [](const std::string& line) { return line.find("WARN") == std::string::npos; });
  return lines;
}

TEST(ServerConfig, SetupCodes) {
  log::set_filter("orvane_vivo_server=info");
  // Codes the setup form can accept (6 to 128 characters) are used as they are.
  for (const std::string& code :
       std::vector<std::string>{"ab cd ", "123456", std::string(128, 'x'), "验证码六个字"}) {
    auto config = load({{"ORVANE_SETUP_CODE", code}});
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->setup_code, code);
    EXPECT_TRUE(warnings_of({{"ORVANE_SETUP_CODE", code}}).empty()) << code;
  }
  // Others are replaced by a generated six-digit code, with one WARN line.
  for (const std::string& code :
       std::vector<std::string>{"12345", "", "x", "中文", std::string(129, 'x')}) {
    auto config = load({{"ORVANE_SETUP_CODE", code}});
    ASSERT_TRUE(config.ok());
    EXPECT_NE(config->setup_code, code);
    EXPECT_EQ(config->setup_code.size(), 6u);
    EXPECT_EQ(config->setup_code.find_first_not_of("0123456789"), std::string::npos);
    const auto warnings = warnings_of({{"ORVANE_SETUP_CODE", code}});
    ASSERT_EQ(warnings.size(), 1u) << code;
    EXPECT_NE(warnings[0].find("ORVANE_SETUP_CODE 长度必须为 6 到 128 个字符，已改用随机验证码"),
              std::string::npos)
        << warnings[0];
  }
  // Without the variable a code is made silently.
  EXPECT_TRUE(warnings_of({}).empty());
}

TEST(ServerConfig, PublicUrl) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  http://printer.local:6176///  ", "http://printer.local:6176"},
      {"\u3000https://a.example/\u00a0", "https://a.example"},
      {"///", std::nullopt},
      {" \t ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    auto config = load({{"ORVANE_PUBLIC_URL", value}});
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->public_url, expected) << value;
  }
}

TEST(SetupCode, PaddedRemainder) {
  EXPECT_EQ(setup_code_from_random(7), "000007");
  EXPECT_EQ(setup_code_from_random(42), "000042");
  EXPECT_EQ(setup_code_from_random(1000000), "000000");
  EXPECT_EQ(setup_code_from_random(4294967295u), "967295");
}

}  // namespace
}  // namespace orvane::startup
