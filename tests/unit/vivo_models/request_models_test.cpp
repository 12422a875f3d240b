/*
 * Feeds literal JSON bodies to the request decoders and checks either the decoded value or the
 * refusal. Accepted bodies cover the object form, the positional array form, unknown members and
 * nulls. Refused bodies mostly run through tables that pair a body with the expected error kind
 * and the opening of its description. The remaining tests build BodyError values by hand to check
 * status and full text, and look up member names directly.
 */
#include <gtest/gtest.h>

#include "vivo/models/request_models.hpp"

namespace orvane::vivo {
namespace {

using Kind = BodyError::Kind;

// One refused body with its expected error. The description is compared as a prefix, so a row pins
// only the opening of a message, and an empty prefix matches any description.
struct RefusedCase {
  std::string body;
  Kind kind;
  std::string description_start;
};

TEST(RequestDecoding, AcceptsObjectsIgnoringUnknownMembersAndNulls) {
  // The unknown member holds a nested object and array, so the decoder has to skip a whole value,
  // not just one token.
  auto rename = decode_job_rename_request(R"({"displayName":"新名字","extra":{"a":[1,2]}})");
  ASSERT_TRUE(rename.ok());
  EXPECT_EQ(rename.value().display_name, "新名字");

  // An explicit null for an optional member decodes as absent. The second body also puts the
  // members in another order, which must not matter.
  auto setup = decode_setup_request(R"({"username":"admin","password":"pw","setupCode":null})");
  ASSERT_TRUE(setup.ok());
  EXPECT_FALSE(setup.value().setup_code.has_value());
  setup = decode_setup_request(R"({"password":"pw","username":"admin","setupCode":"123456"})");
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(setup.value().setup_code, "123456");

  // 65535 is the largest value a u16 holds; 65536 is refused further down. "Printer" differs from
  // "printer" only in case, so it counts as unknown: its number causes neither a type error nor a
  // duplicate field error.
  auto patch = decode_settings_patch(
      R"({"printer":"P","sides":"two-sided-short-edge","copies":20,"maxUploadMb":65535,)"
      R"("fitToPage":false,"autoPrint":null,"printerDisplayNames":{"P":"前台"},"Printer":1})");
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(patch.value().printer, "P");
  EXPECT_EQ(patch.value().sides, model::Sides::two_sided_short_edge);
  EXPECT_EQ(patch.value().copies, 20);
  EXPECT_EQ(patch.value().max_upload_mb, 65535);
  EXPECT_EQ(patch.value().fit_to_page, false);
  EXPECT_FALSE(patch.value().auto_print.has_value());
  EXPECT_FALSE(patch.value().media.has_value());
  EXPECT_EQ(patch.value().printer_display_names->at("P"), "前台");

  // Negative zero is accepted as 0, although -1 is refused. Zero copies also passes here because
  // decoding checks only the integer type; the range from 1 to 20 belongs to validation.
  patch = decode_settings_patch(R"({"copies":-0})");
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(patch.value().copies, 0);

  // Two levels of optional are kept apart: a body of null gives no request, while an object with a
  // null member gives a request without a server address.
  auto invite = decode_invitation_create_request("null");
  ASSERT_TRUE(invite.ok());
  EXPECT_FALSE(invite.value().has_value());
  invite = decode_invitation_create_request(R"({"serverUrl":null})");
  ASSERT_TRUE(invite.ok());
  ASSERT_TRUE(invite.value().has_value());
  EXPECT_FALSE(invite.value()->server_url.has_value());
}

TEST(RequestDecoding, AcceptsTheArrayForm) {
  // Elements fill the struct by position: name, remark, enabled. The null leaves remark unset but
  // still has to hold its place, since a two-element array is refused below.
  auto patch = decode_device_patch(R"(["n", null, true])");
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(patch.value().name, "n");
  EXPECT_FALSE(patch.value().remark.has_value());
  EXPECT_EQ(patch.value().enabled, true);

  auto report = decode_device_report(R"(["MacBook"])");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().system_name, "MacBook");

  auto change = decode_admin_password_change_request(R"(["old", "new password"])");
  ASSERT_TRUE(change.ok());
  EXPECT_EQ(change.value().new_password, "new password");
}

TEST(RequestDecoding, RefusedBodies) {
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test. The
  // body serves just to label a failure.
  const auto check = [](const BodyError& error, const RefusedCase& c) {
    EXPECT_EQ(error.kind, c.kind) << c.body;
    EXPECT_EQ(error.description.rfind(c.description_start, 0), 0u)
        << c.body << " gave " << error.description;
  };
  // Text that is valid JSON but does not fit the struct gives a shape error; text that is not JSON
  // gives a syntax error. Trailing characters after a complete object and a leading byte order
  // mark fall in the second group, even though the object itself would decode.
  const RefusedCase rename_cases[] = {
      {"{}", Kind::shape, "missing field `displayName`"},
      {R"({"displayName":null})", Kind::shape, "invalid type: null, expected a string"},
      {R"({"displayName":5})", Kind::shape, "invalid type: integer `5`, expected a string"},
      {R"({"displayName":"a","displayName":"b"})", Kind::shape, "duplicate field `displayName`"},
      {R"("x")", Kind::shape, R"(invalid type: string "x", expected struct JobRenameRequest)"},
      {"[]", Kind::shape, "invalid length 0, expected struct JobRenameRequest with 1 element"},
      {R"({"displayName":)", Kind::syntax, ""},
      {R"({"displayName":"a"} x)", Kind::syntax, ""},
      {"", Kind::syntax, ""},
      {"\xEF\xBB\xBF{\"displayName\":\"a\"}", Kind::syntax, ""},
  };
  for (const auto& c : rename_cases) {
    auto result = decode_job_rename_request(c.body);
    // error() is read only after this assertion. It ends the whole test at the first body that is
    // accepted, so later rows are then not run.
    ASSERT_FALSE(result.ok()) << c.body;
    check(result.error(), c);
  }

  // The limits tested here come from the integer types: 300 does not fit a u8, which ends at 255,
  // and 65536 is one above the u16 maximum. A fraction is a wrong type, not a wrong value.
  const RefusedCase patch_cases[] = {
      {R"({"copies":300})", Kind::shape, "invalid value: integer `300`, expected u8"},
      {R"({"copies":-1})", Kind::shape, "invalid value: integer `-1`, expected u8"},
      {R"({"copies":1.5})", Kind::shape, "invalid type: floating point `1.5`, expected u8"},
      {R"({"maxUploadMb":65536})", Kind::shape, "invalid value: integer `65536`, expected u16"},
      {R"({"sides":"ONE-SIDED"})", Kind::shape,
       "unknown variant `ONE-SIDED`, expected one of `one-sided`, `two-sided-long-edge`, "
       "`two-sided-short-edge`"},
      {R"({"sides":1})", Kind::shape, "invalid type: integer `1`, expected variant identifier"},
      {R"({"fitToPage":"yes"})", Kind::shape, R"(invalid type: string "yes", expected a boolean)"},
      {R"({"printerDisplayNames":{"P":1}})", Kind::shape,
       "invalid type: integer `1`, expected a string"},
      {R"({"printerDisplayNames":[]})", Kind::shape, "invalid type: sequence, expected a map"},
  };
  for (const auto& c : patch_cases) {
    auto result = decode_settings_patch(c.body);
    ASSERT_FALSE(result.ok()) << c.body;
    check(result.error(), c);
  }

  const RefusedCase other_cases[] = {
      {R"(["n", null])", Kind::shape,
       "invalid length 2, expected struct DevicePatch with 3 elements"},
      {R"({"enabled":"yes"})", Kind::shape, R"(invalid type: string "yes", expected a boolean)"},
      {"7", Kind::shape, "invalid type: integer `7`, expected struct DevicePatch"},
  };
  for (const auto& c : other_cases) {
    auto result = decode_device_patch(c.body);
    ASSERT_FALSE(result.ok()) << c.body;
    check(result.error(), c);
  }

  auto report = decode_device_report(R"({"systemName":null})");
  ASSERT_FALSE(report.ok());
  check(report.error(), {"", Kind::shape, "invalid type: null, expected a string"});
  // Too many elements are refused like too few: two were given where the struct has one.
  report = decode_device_report(R"(["a","b"])");
  ASSERT_FALSE(report.ok());
  check(report.error(),
        {"", Kind::shape, "invalid length 2, expected struct DeviceReport with 1 element"});
  auto setup = decode_setup_request(R"({"username":"admin"})");
  ASSERT_FALSE(setup.ok());
  check(setup.error(), {"", Kind::shape, "missing field `password`"});
  auto invite = decode_invitation_create_request(R"({"serverUrl":1})");
  ASSERT_FALSE(invite.ok());
  check(invite.error(), {"", Kind::shape, "invalid type: integer `1`, expected a string"});
}

TEST(RequestDecoding, RejectionTexts) {
  // The kind decides both the status and the sentence put before the description: syntax gives
  // 400, shape gives 422.
  const BodyError syntax{Kind::syntax, "eof"};
  EXPECT_EQ(syntax.http_status(), 400);
  EXPECT_EQ(syntax.rejection_text(), "Failed to parse the request body as JSON: eof");
  const BodyError shape{Kind::shape, "missing field `displayName`"};
  EXPECT_EQ(shape.http_status(), 422);
  EXPECT_EQ(shape.rejection_text(),
            "Failed to deserialize the JSON body into the target type: missing field "
            "`displayName`");
}

TEST(RequestDecoding, MemberNamesMapExactly) {
  EXPECT_EQ(settings_patch_field("maxUploadMb"), SettingsPatchField::max_upload_mb);
  EXPECT_EQ(settings_patch_field("printerDisplayNames"), SettingsPatchField::printer_display_names);
  // Lookup is case-sensitive and knows just the JSON spelling, so neither a capital first letter
  // nor the C++ member name finds a field.
  EXPECT_FALSE(settings_patch_field("MaxUploadMb").has_value());
  EXPECT_EQ(setup_request_field("setupCode"), SetupRequestField::setup_code);
  EXPECT_FALSE(setup_request_field("setup_code").has_value());
}

}  // namespace
}  // namespace orvane::vivo
