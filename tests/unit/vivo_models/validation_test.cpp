/*
 * Calls the HTML detector, the pattern matchers, the per-operation validators and the header value
 * conversion directly. A validator takes request data and returns ValidationErrors, which is empty
 * when the request passes. Failing requests are mostly compared by their complete to_text()
 * output, because that fixes the order of fields and errors, the arguments shown and the escaping.
 * Separate tests cover requests at the edge of the limits, the display name map, and secret fields
 * whose values must stay out of the text.
 */
#include <gtest/gtest.h>

#include "vivo/models/header_value.hpp"
#include "vivo/models/validation.hpp"

namespace orvane::vivo {
namespace {

// Repeats the whole piece, so `times` counts characters even when one takes several bytes:
// repeat("名", 120) is 360 bytes long but 120 characters.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HtmlDetector, MarkupAndPlainText) {
  // A tag opened by a letter needs its closing bracket, but "<!", "<?" and "</1" count as markup
  // without one. A raw NUL also counts; that row passes an explicit length of 3 because a view
  // built from the bare literal would stop at the NUL.
  const std::string_view markup[] = {
      "<b>x</b>",
      "</b>",
      "<!-- c -->",
      "<!x",
      "<?x",
      "</1",
      "<!DOCTYPE html>",
      "<!",
      "a<b>",
      std::string_view("a\0b", 3),
      R"(<a title=">">)",
      "<a href='x'>",
      "<br/>",
      "<a b c>",
      "<img src=x onerror=y>",
      "<<b>",
      "x <p\n>",
      "<a =x>",
      "<a b=>",
      "<a/ >",
  };
  for (const auto text : markup) EXPECT_TRUE(contains_html(text)) << text;

  // An unfinished tag is plain text. In the rows with an opening quote and no closing one, the ">"
  // belongs to the attribute value and does not end the tag. A "<" followed by a space or digit
  // starts nothing, and entities are not decoded.
  const std::string_view plain[] = {
      "a < b", "<1",       "x <a",         "&lt;b&gt;", "</>",       "</",   "<",      "5 <= 6",
      "",      "普通文本", "<a title=\">", "<a b='>",   "1 < 2 > 0", "< b>", "a&#0;b", "<a href=x",
  };
  for (const auto text : plain) EXPECT_FALSE(contains_html(text)) << text;
}

TEST(Patterns, VersionCodeAndPrinterName) {
  for (const auto ok : {"0.1.10", "10.0.0", "0.0.0"})
    EXPECT_TRUE(matches_version_pattern(ok)) << ok;
  // Exactly three numbers are required and the whole text must match, so a trailing newline is
  // refused. A lone 0 is a valid part, but 01 is not.
  for (const auto bad : {"01.2.3", "1.2", "1.2.3.4", "v1.2.3", "1.2.3\n", "1..3", "1.2.", ""}) {
    EXPECT_FALSE(matches_version_pattern(bad)) << bad;
  }
  EXPECT_TRUE(matches_code_pattern("AZaz09_-"));
  EXPECT_FALSE(matches_code_pattern("a+b"));
  EXPECT_FALSE(matches_code_pattern(""));
  // Printer names also allow a dot, but neither a space nor a slash.
  EXPECT_TRUE(matches_printer_name_pattern("HP_LaserJet-1.0"));
  EXPECT_FALSE(matches_printer_name_pattern("HP LaserJet"));
  EXPECT_FALSE(matches_printer_name_pattern("HP/LaserJet"));
}

TEST(Validation, RuleTexts) {
  // The validators run while the table is being built; the loop afterwards only compares text.
  struct Case {
    std::string name;
    ValidationErrors errors;
    std::string text;
  };
  // One field is set per patch so that a single rule can fail. 1025 is one above the upload limit,
  // and 101 characters is one above the name limit.
  SettingsPatch copies;
  copies.copies = 0;
  SettingsPatch upload;
  upload.max_upload_mb = 1025;
  SettingsPatch server_name;
  server_name.server_display_name = repeat("名", 101);
  // Errors of one field are joined by a comma and a space, while the next field follows with no
  // separator. In the "code regex and html" row the code is long enough, so only the regex and
  // markup errors appear for it, before the device name error. The "escapes" row passes 13 bytes
  // explicitly to keep its NUL: six single bytes, three for U+200B and four for the tag. Quote,
  // backslash, tab, return and NUL get short escapes; the other two print as hexadecimal code
  // points.
  const Case cases[] = {
      {"limit 0", list_jobs_validation({std::nullopt, std::nullopt, 0}),
       R"(limit: Validation error: range [{"min": Number(1), "max": Number(200), "value": Number(0)}])"},
      {"limit 201", list_jobs_validation({std::nullopt, std::nullopt, 201}),
       R"(limit: Validation error: range [{"min": Number(1), "max": Number(200), "value": Number(201)}])"},
      {"rename 121", rename_job_validation({repeat("a", 121)}),
       "body.display_name: Validation error: length [{\"max\": Number(120), \"value\": String(\"" +
           repeat("a", 121) + "\")}]"},
      {"rename tag", rename_job_validation({"<b>x</b>"}),
       R"(body.display_name: Validation error: xss detected [{"value": String("<b>x</b>")}])"},
      {"copies", update_settings_validation(copies),
       R"(body.copies: Validation error: range [{"min": Number(1), "max": Number(20), "value": Number(0)}])"},
      {"upload", update_settings_validation(upload),
       R"(body.max_upload_mb: Validation error: range [{"min": Number(1), "max": Number(1024), "value": Number(1025)}])"},
      {"server name", update_settings_validation(server_name),
       "body.server_display_name: Validation error: length [{\"max\": Number(100), \"value\": "
       "String(\"" +
           repeat("名", 101) + "\")}]"},
      {"code", exchange_invitation_validation({repeat("a", 15), std::nullopt}),
       R"(body.code: Validation error: length [{"min": Number(16), "max": Number(128), "value": String("aaaaaaaaaaaaaaa")}])"},
      {"code regex and html", exchange_invitation_validation({"<b>aaaaaaaaaaaaaaaa", ""}),
       R"(body.code: Validation error: regex [{"value": String("<b>aaaaaaaaaaaaaaaa")}], )"
       R"(Validation error: xss detected [{"value": String("<b>aaaaaaaaaaaaaaaa")}])"
       R"(body.device_name: Validation error: length [{"min": Number(1), "max": Number(100), "value": String("")}])"},
      {"version", install_update_validation({"1.2.3\n"}),
       R"(body.target_version: Validation error: regex [{"value": String("1.2.3\n")}])"},
      {"printer empty", get_printer_capabilities_validation(""),
       R"(printer: Validation error: length [{"min": Number(1), "max": Number(127), "value": String("")}], )"
       R"(Validation error: regex [{"value": String("")}])"},
      {"printer slash", get_printer_capabilities_validation("a/b"),
       R"(printer: Validation error: regex [{"value": String("a/b")}])"},
      {"escapes", report_device_validation({std::string("\"\\\t\r\0\x01\u200b</x>", 13)}),
       R"(body.system_name: Validation error: xss detected [{"value": String("\"\\\t\r\0\u{1}\u{200b}</x>")}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.errors.to_text(), c.text) << c.name;
}

TEST(Validation, PassingRequests) {
  // 120 characters is exactly the limit. The text is 360 bytes, so this would fail if length were
  // counted in bytes.
  EXPECT_TRUE(rename_job_validation({repeat("名", 120)}).empty());
  EXPECT_TRUE(rename_job_validation({"a < b and &lt;b&gt;"}).empty());
  // An absent limit is not checked against the range, and 200 itself is still allowed.
  EXPECT_TRUE(list_jobs_validation({}).empty());
  EXPECT_TRUE(list_jobs_validation({std::nullopt, std::nullopt, 200}).empty());
  EXPECT_TRUE(initialize_admin_validation({"admin", "0123456789", std::nullopt}).empty());
  EXPECT_TRUE(exchange_invitation_validation({repeat("A", 32), std::nullopt}).empty());
  EXPECT_TRUE(install_update_validation({"0.1.10"}).empty());
  EXPECT_TRUE(get_printer_capabilities_validation("HP_LaserJet-1.0").empty());
  EXPECT_TRUE(create_invitation_validation(std::nullopt).empty());
  EXPECT_TRUE(create_admin_session_validation({"", ""}).empty());
  // Both values sit on an inclusive bound: copies may be 1 to 20 and the upload size 1 to 1024.
  SettingsPatch patch;
  patch.copies = 20;
  patch.max_upload_mb = 1;
  patch.printer_display_names = std::map<std::string, std::string>{{"P", "前台"}};
  EXPECT_TRUE(update_settings_validation(patch).empty());
  EXPECT_TRUE(update_device_validation({std::nullopt, "", true}).empty());
}

TEST(Validation, DisplayNameMapRules) {
  SettingsPatch patch;
  std::map<std::string, std::string> names;
  // The index makes the keys distinct, so the map really holds 101 entries, and the excess is
  // reported as one "length" error for the whole field.
  for (int i = 0; i < 101; ++i) names.emplace("P" + std::to_string(i), "n");
  patch.printer_display_names = names;
  auto errors = update_settings_validation(patch);
  ASSERT_EQ(errors.field("body.printer_display_names").size(), 1u);
  EXPECT_EQ(errors.field("body.printer_display_names")[0].code, "length");

  // Three texts here contain markup, yet one error is reported, for the first key. The map
  // iterates in key order and "<" sorts before "Q".
  patch.printer_display_names =
      std::map<std::string, std::string>{{"<b>k</b>", "<i>v</i>"}, {"Q", "<u>w</u>"}};
  errors = update_settings_validation(patch);
  EXPECT_EQ(
      errors.to_text(),
      R"(body.printer_display_names: Validation error: xss detected [{"value": String("<b>k</b>")}])");

  // With a plain key, the value is the text that gets reported.
  patch.printer_display_names = std::map<std::string, std::string>{{"P", "<i>v</i>"}};
  EXPECT_EQ(
      update_settings_validation(patch).to_text(),
      R"(body.printer_display_names: Validation error: xss detected [{"value": String("<i>v</i>")}])");
}

TEST(Validation, SecretsNeverAppearInTheText) {
  // Both secrets are too short and contain markup: 5 characters where 10 are needed, and 4 where 6
  // are needed. Each field therefore produces a length and a markup error, and neither may carry
  // the value. The username "ad" is not secret and is shown.
  const std::string password = "<b>pw";
  const std::string code = "<i>1";
  const auto setup = initialize_admin_validation({"ad", password, code}).to_text();
  EXPECT_EQ(
      setup,
      R"(body.username: Validation error: length [{"min": Number(3), "max": Number(64), "value": String("ad")}])"
      R"(body.password: Validation error: length [{"min": Number(10), "max": Number(256)}], )"
      R"(Validation error: xss detected [{}])"
      R"(body.setup_code: Validation error: length [{"min": Number(6), "max": Number(128)}], )"
      R"(Validation error: xss detected [{}])");

  const auto login = create_admin_session_validation({"<b>", password}).to_text();
  EXPECT_NE(
      login.find(R"(body.username: Validation error: xss detected [{"value": String("<b>")}])"),
      std::string::npos);
  EXPECT_NE(login.find("body.password: Validation error: xss detected [{}]"), std::string::npos);
  // Searches the whole text, so the password would be noticed under another field as well.
  EXPECT_EQ(login.find(password), std::string::npos);

  const auto change = change_admin_password_validation({"", "<b>short"}).to_text();
  EXPECT_EQ(
      change,
      R"(body.current_password: Validation error: length [{"min": Number(1), "max": Number(256)}])"
      R"(body.new_password: Validation error: length [{"min": Number(10), "max": Number(256)}], )"
      R"(Validation error: xss detected [{}])");
}

TEST(HeaderValue, AcceptsTabsAndNonAscii) {
  EXPECT_EQ(to_header_value("a\tb 文件.pdf").value(), "a\tb 文件.pdf");
  // The newline is refused, and the message quotes the value in escaped form, so the error text
  // itself stays on one line.
  EXPECT_EQ(
      to_header_value("/api/x\ny").error().message(),
      R"(Unable to convert IntoHeaderValue("/api/x\ny") from a header failed to parse header value)");
  // DEL and NUL are refused like the newline. The explicit length of 2 keeps the NUL in the
  // string.
  EXPECT_FALSE(to_header_value("a\x7f").ok());
  EXPECT_FALSE(to_header_value(std::string("a\0", 2)).ok());
}

}  // namespace
}  // namespace orvane::vivo
