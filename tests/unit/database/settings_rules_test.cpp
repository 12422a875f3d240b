/*
 * Checks the rules that settings must meet before use, and how a default server name is chosen.
 * Each validation case starts from settings known to pass, applies one change and compares the
 * outcome with an exact message or with success. The default name is taken from the first usable
 * source: a given text, then the host name, then a fixed name. A last test covers the character
 * check for names.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/settings.hpp"

namespace orvane::database {
namespace {

// Only the server name is set here; the other members keep their defaults. The "defaults" case
// proves that this passes, so a failure in another case comes from its own change.
Settings valid() {
  Settings s;
  s.server_name = "Office";
  return s;
}

// Needed because std::string(n, c) repeats a single char, while one CJK character takes three
// bytes in UTF-8.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ValidateSettingsTest, RulesAndTheirMessages) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; a case with a
    // capture would not convert to it.
    void (*change)(Settings&);
    const char* message;  // nullptr: passes
  };
  const std::vector<Case> cases = {
      {"defaults", [](Settings&) {}, nullptr},
      {"empty server name", [](Settings& s) { s.server_name = ""; }, "打印服务原始名称无效"},
      {"100 CJK", [](Settings& s) { s.server_name = repeat("名", 100); }, nullptr},
      {"101 CJK", [](Settings& s) { s.server_name = repeat("名", 101); }, "打印服务原始名称无效"},
      {"control char", [](Settings& s) { s.server_name = "a\u0085b"; }, "打印服务原始名称无效"},
      {"first rule wins",
       [](Settings& s) {
         // Two rules are broken at once. The expected message is the one for the name, so the
         // order in which the rules are checked is part of the contract.
         s.server_name = "";
         s.copies = 0;
       },
       "打印服务原始名称无效"},
      {"display name tab", [](Settings& s) { s.server_display_name = "a\tb"; },
       "打印服务自定义名称无效"},
      {"key with space", [](Settings& s) { s.printer_display_names["My Printer"] = "x"; },
       "打印机自定义名称无效"},
      {"empty value", [](Settings& s) { s.printer_display_names["P"] = ""; },
       "打印机自定义名称无效"},
      {"101 entries",
       [](Settings& s) {
         // The keys run from "P0" to "P100" and all differ; a repeated key would overwrite an
         // entry and the map would stay below 101.
         for (int i = 0; i < 101; ++i) s.printer_display_names["P" + std::to_string(i)] = "x";
       },
       "打印机自定义名称无效"},
      {"127-byte printer", [](Settings& s) { s.printer = std::string(127, 'p'); }, nullptr},
      {"128-byte printer", [](Settings& s) { s.printer = std::string(128, 'p'); },
       "打印机名称无效"},
      {"empty printer", [](Settings& s) { s.printer = ""; }, "打印机名称无效"},
      {"media dots", [](Settings& s) { s.media = "a.b-c_1"; }, nullptr},
      {"media 64", [](Settings& s) { s.media = std::string(64, 'm'); }, nullptr},
      {"media 65", [](Settings& s) { s.media = std::string(65, 'm'); }, "纸张规格无效"},
      {"media space", [](Settings& s) { s.media = "A 4"; }, "纸张规格无效"},
      {"sides short", [](Settings& s) { s.sides = "two-sided-short-edge"; }, nullptr},
      {"sides odd", [](Settings& s) { s.sides = "duplex"; }, "双面设置无效"},
      {"copies 0", [](Settings& s) { s.copies = 0; }, "打印份数必须在 1 到 20 之间"},
      {"copies 20", [](Settings& s) { s.copies = 20; }, nullptr},
      {"copies 21", [](Settings& s) { s.copies = 21; }, "打印份数必须在 1 到 20 之间"},
      {"mb 0", [](Settings& s) { s.max_upload_mb = 0; }, "上传限制必须在 1 到 1024 MB 之间"},
      {"mb 1024", [](Settings& s) { s.max_upload_mb = 1024; }, nullptr},
      {"mb 1025", [](Settings& s) { s.max_upload_mb = 1025; }, "上传限制必须在 1 到 1024 MB 之间"},
      {"url https", [](Settings& s) { s.public_url = "https://print.example:8443/x?y#z"; },
       nullptr},
      {"url upper", [](Settings& s) { s.public_url = "HTTPS://print.example"; }, nullptr},
      {"url ip", [](Settings& s) { s.public_url = "http://192.168.1.20:6176"; }, nullptr},
      {"url ftp", [](Settings& s) { s.public_url = "ftp://files.example"; },
       "外部地址必须以 http:// 或 https:// 开头"},
      {"url mailto", [](Settings& s) { s.public_url = "mailto:a@b.c"; },
       "外部地址必须以 http:// 或 https:// 开头"},
      {"url file", [](Settings& s) { s.public_url = "file:///tmp"; },
       "外部地址必须以 http:// 或 https:// 开头"},
      {"url word", [](Settings& s) { s.public_url = "nonsense"; }, "外部地址无效"},
      {"url no host", [](Settings& s) { s.public_url = "http://"; }, "外部地址无效"},
      {"url bad port", [](Settings& s) { s.public_url = "http://a.example:99999"; },
       "外部地址无效"},
      {"url bad ip", [](Settings& s) { s.public_url = "http://1.2.3.999"; }, "外部地址无效"},
      {"url space host", [](Settings& s) { s.public_url = "http://a b.example"; }, "外部地址无效"},
      {"url long ipv6 piece", [](Settings& s) { s.public_url = "http://[12345::]"; },
       "外部地址无效"},
      {"url nine ipv6 pieces", [](Settings& s) { s.public_url = "http://[1:2:3:4:5:6:7:8:9]"; },
       "外部地址无效"},
      {"url triple colon", [](Settings& s) { s.public_url = "http://[:::]"; }, "外部地址无效"},
      {"url host maps to nothing", [](Settings& s) { s.public_url = "http://\u00ad"; },
       "外部地址无效"},
      {"url ipv6", [](Settings& s) { s.public_url = "http://[fe80::1]:6176"; }, nullptr},
      {"url idn", [](Settings& s) { s.public_url = "https://bücher.example"; }, nullptr},
      {"wps relative", [](Settings& s) { s.wps_cli_path = "bin/wpscli"; },
       "WPS CLI 路径必须是绝对路径"},
      {"wps empty", [](Settings& s) { s.wps_cli_path = ""; }, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps one change from leaking into the next.
    Settings s = valid();
    c.change(s);
    auto status = validate_settings(s);
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful status.
      EXPECT_TRUE(status) << c.what << ": " << status.error().message();
    } else {
      // ASSERT leaves the test here if validation passed, so error() below is read only from a
      // failed status.
      ASSERT_FALSE(status) << c.what;
      EXPECT_EQ(status.error().message(), c.message) << c.what;
    }
  }
  Settings bad_url = valid();
  bad_url.public_url = "nonsense";
  // A URL that cannot be parsed keeps the parser's error as a single cause beneath the user-facing
  // message.
  EXPECT_EQ(validate_settings(bad_url).error().causes().size(), 1u);
}

// The first argument wins if it is usable after trimming; otherwise the host name is tried without
// its ".local" ending.
TEST(DefaultServerNameTest, EnvironmentThenHostNameThenFallback) {
  const std::string hundred(100, 'n');
  EXPECT_EQ(default_server_name_from("  Print Room \n", "box"), "Print Room");
  EXPECT_EQ(default_server_name_from(hundred, "box"), hundred);
  // With 101 characters the text is too long. It is passed over for the host name, not cut to 100.
  EXPECT_EQ(default_server_name_from(hundred + "n", "box"), "box");
  EXPECT_EQ(default_server_name_from("   ", "box.local"), "box");
  // The suffix is removed repeatedly: "box.local.local" becomes "box". When nothing is left, as
  // with ".local", the fixed name is used.
  EXPECT_EQ(default_server_name_from(std::nullopt, "box.local.local"), "box");
  EXPECT_EQ(default_server_name_from(std::nullopt, ".local"), "Orvane Server");
  EXPECT_EQ(default_server_name_from(std::nullopt, ".local.local"), "Orvane Server");
  EXPECT_EQ(default_server_name_from(std::nullopt, std::nullopt), "Orvane Server");
  // The byte 0xff cannot occur in UTF-8, so this text is passed over as well.
  EXPECT_EQ(default_server_name_from(std::string("\xff"), "box"), "box");
  // The real environment and host name differ between machines, so only the validity of the result
  // can be checked.
  EXPECT_TRUE(is_valid_display_name(default_server_name()));
}

TEST(NameRulesTest, DisallowedNameCharacters) {
  // An empty text contains no bad character, so this check alone does not refuse empty names;
  // validate_settings does that for the printer, as the "empty printer" case shows.
  EXPECT_FALSE(has_disallowed_name_char(""));
  EXPECT_FALSE(has_disallowed_name_char("Az09_.-"));
  EXPECT_TRUE(has_disallowed_name_char("a b"));
  EXPECT_TRUE(has_disallowed_name_char("打印机"));
  EXPECT_TRUE(has_disallowed_name_char("a/b"));
}

}  // namespace
}  // namespace orvane::database
