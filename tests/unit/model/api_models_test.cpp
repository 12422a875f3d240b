/*
 * Checks the exact JSON the API sends for jobs, settings, printers, devices, admin sessions and
 * pairing links. Stored records and settings are first converted to API models, which can fail on
 * unknown text, and the serializers then append the models to a string. Comparing whole strings
 * fixes the member order, the time format and the choice between leaving out an absent value and
 * writing null. Some serializers write a complete object, while others add a member to an object
 * the caller has opened.
 */
#include <gtest/gtest.h>

#include "model/api_models.hpp"
#include "model/model_conversions.hpp"

namespace orvane::model {
namespace {

Timestamp at(std::string_view text) { return parse_rfc3339(text).value(); }

Uuid id(std::string_view text) { return parse_uuid(text).value(); }

// Optional fields stay unset so that tests can add just what they need. The quotes and Chinese
// text in the name exercise escaping, and the two times cover whole seconds and a fraction. The
// source path is filled in, yet it appears in none of the expected JSON.
database::JobRecord plain_record() {
  database::JobRecord r;
  r.id = id("0b7c6a2e-4f1d-4c1e-9a53-2d8e1f7a6b90");
  r.original_name = "报告 \"终稿\".docx";
  r.source_path = "/data/inbox/x.docx";
  r.mime_type = "application/pdf";
  r.size = 1234;
  r.printer = "Office_Printer";
  r.media = "A4";
  r.sides = "one-sided";
  r.fit_to_page = true;
  r.color = false;
  r.copies = 2;
  r.status = JobStatus::ready;
  r.status_message = "等待打印";
  r.created_at = at("2024-05-01T08:00:00+00:00");
  r.updated_at = at("2024-05-01T08:00:00.250+00:00");
  return r;
}

// Takes the full route from stored record to model to text, so a mistake in either step shows up
// in the comparison.
std::string job_json(const database::JobRecord& record) {
  std::string out;
  serialize_job(job_to_model(record).value(), out);
  return out;
}

// The request id is the exception among the unset optional values: it is written as null, while
// members such as displayName and pageCount are left out.
TEST(JobModel, MinimalJobLeavesOutAbsentMembersButWritesNullRequestId) {
  EXPECT_EQ(
      job_json(plain_record()),
      R"({"id":"0b7c6a2e-4f1d-4c1e-9a53-2d8e1f7a6b90","originalName":"报告 \"终稿\".docx",)"
      R"("size":1234,"mimeType":"application/pdf","status":"ready","statusMessage":"等待打印",)"
      R"("printer":"Office_Printer","copies":2,"sides":"one-sided","media":"A4",)"
      R"("fitToPage":true,"color":false,"requestId":null,)"
      R"("createdAt":"2024-05-01T08:00:00Z","updatedAt":"2024-05-01T08:00:00.250Z"})");
}

TEST(JobModel, FullJobWritesEveryMemberInOrder) {
  auto r = plain_record();
  r.display_name = "新名字";
  r.page_count = 3;
  r.total_pages = 6;
  // Zero is a value, not an absence: the expected text contains "completedPages":0 because the
  // field is set.
  r.completed_pages = 0;
  r.sides = "two-sided-short-edge";
  r.status = JobStatus::submitted;
  r.request_id = "Office_Printer-42";
  r.submitted_by_kind = "device";
  r.submitted_by_id = id("11111111-2222-4333-8444-555555555555");
  r.submitted_by_name = "手机";
  r.reprint_of_job_id = id("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(
      job_json(r),
      R"({"id":"0b7c6a2e-4f1d-4c1e-9a53-2d8e1f7a6b90","originalName":"报告 \"终稿\".docx",)"
      R"("displayName":"新名字","size":1234,"mimeType":"application/pdf","status":"submitted",)"
      R"("statusMessage":"等待打印","printer":"Office_Printer","copies":2,"pageCount":3,)"
      R"("totalPages":6,"completedPages":0,"sides":"two-sided-short-edge","media":"A4",)"
      R"("fitToPage":true,"color":false,"requestId":"Office_Printer-42",)"
      R"("submittedBy":{"kind":"device","id":"11111111-2222-4333-8444-555555555555","name":"手机"},)"
      R"("reprintOfJobId":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
      R"("createdAt":"2024-05-01T08:00:00Z","updatedAt":"2024-05-01T08:00:00.250Z"})");
}

TEST(JobModel, SubmitterKinds) {
  // Kinds are matched exactly, so a capital letter or a trailing space gives unknown. Unrecognised
  // text is not an error here, unlike an unrecognised sides value.
  const std::pair<std::string, SubmitterKind> cases[] = {
      {"admin", SubmitterKind::admin},   {"device", SubmitterKind::device},
      {"Admin", SubmitterKind::unknown}, {"device ", SubmitterKind::unknown},
      {"", SubmitterKind::unknown},      {"unknown", SubmitterKind::unknown},
      {"robot", SubmitterKind::unknown},
  };
  for (const auto& [stored, kind] : cases) {
    auto r = plain_record();
    r.submitted_by_kind = stored;
    const auto job = job_to_model(r).value();
    // Even an empty stored kind yields a submitter, because the field is set; only an unset kind
    // yields none.
    ASSERT_TRUE(job.submitted_by.has_value()) << stored;
    EXPECT_EQ(job.submitted_by->kind, kind) << stored;
    // No name was stored, so a fixed text takes its place, while the missing id stays absent.
    EXPECT_EQ(job.submitted_by->name, "来源未知");
    EXPECT_FALSE(job.submitted_by->id.has_value());
  }
  // The plain record has no submitter kind, so the whole member must be missing, not null.
  std::string out;
  serialize_job(job_to_model(plain_record()).value(), out);
  EXPECT_EQ(out.find("submittedBy"), std::string::npos);
}

TEST(JobModel, UnknownSidesTextIsAnError) {
  auto r = plain_record();
  // Close to a valid value but not equal to it. The conversion fails instead of choosing a
  // default, and the message repeats the stored text.
  r.sides = "two-sided-long-vivo";
  EXPECT_EQ(job_to_model(r).error().message(), "Value not valid: two-sided-long-vivo");
  EXPECT_EQ(parse_sides("ONE-SIDED").error().message(), "Value not valid: ONE-SIDED");
}

TEST(JobModel, RequireJob) {
  // A missing record becomes an error with a user-facing message; a record that is present is
  // passed through.
  EXPECT_EQ(require_job(std::nullopt).error().message(), "找不到打印任务");
  EXPECT_EQ(require_job(plain_record()).value().original_name, plain_record().original_name);
}

TEST(JobModel, DetailListAndUploadResult) {
  const auto job = job_to_model(plain_record()).value();
  // The job's own text is built once and reused below, so these checks concern only what is
  // wrapped around it.
  std::string bare;
  serialize_job(job, bare);

  std::string out;
  serialize_job_detail(JobDetail{job, std::nullopt}, out);
  // Events that were not supplied leave no "events" member at all.
  EXPECT_EQ(out, R"({"job":)" + bare + "}");

  // The serializers append to the string, so it has to be emptied between checks.
  out.clear();
  JobDetail detail{job,
                   std::vector<JobEvent>{
                       {JobStatus::queued, "已加入队列", std::nullopt, at("2024-05-01T08:00:01Z")},
                       {JobStatus::completed, "完成", 6, at("2024-05-01T08:01:00.000001Z")}}};
  serialize_job_detail(detail, out);
  EXPECT_EQ(out,
            R"({"job":)" + bare +
                R"(,"events":[{"status":"queued","message":"已加入队列",)"
                R"("occurredAt":"2024-05-01T08:00:01Z"},{"status":"completed","message":"完成",)"
                R"("completedPages":6,"occurredAt":"2024-05-01T08:01:00.000001Z"}]})");

  out.clear();
  serialize_upload_result(UploadResult{{job, job}}, out);
  EXPECT_EQ(out, R"({"jobs":[)" + bare + "," + bare + "]}");

  // The list serializer writes only the "jobs" member, so the caller supplies the braces and can
  // add members such as the cursor beside it.
  out = "{";
  serialize_job_list({}, out);
  out += R"(,"nextCursor":null})";
  EXPECT_EQ(out, R"({"jobs":[],"nextCursor":null})");
}

TEST(ConfigModel, WpsPathOnlyWhenAsked) {
  database::Settings settings;
  settings.public_url = "";
  std::string out;
  // With false the WPS path is left out.
  serialize_config_view(config_from_settings(settings, false).value(), out);
  EXPECT_EQ(out, R"({"printer":"Epson_L6176","media":"A4","sides":"two-sided-long-edge",)"
                 R"("fitToPage":true,"color":true,"copies":1,"autoPrint":true,"publicUrl":"",)"
                 R"("maxUploadMb":100})");
  out.clear();
  // An empty path is still written when the caller asks for it, so the flag decides and not the
  // content.
  settings.wps_cli_path = "";
  serialize_config_view(config_from_settings(settings, true).value(), out);
  EXPECT_NE(out.find(R"("maxUploadMb":100,"wpsCliPath":""})"), std::string::npos);

  // The conversion checks sides as it does for jobs, so settings holding an unknown value cannot
  // be turned into a view.
  settings.sides = "duplex";
  EXPECT_EQ(config_from_settings(settings, false).error().message(), "Value not valid: duplex");
}

TEST(MemberWriters, WriteIntoAnOpenObject) {
  ConfigView config;
  config.printer = "P";
  config.media = "A4";
  const std::vector<Printer> printers = {
      {"P", "前台", true, true, "idle", std::nullopt},
      {"Q", std::nullopt, false, false, "stopped", "已停用"},
  };
  // "PageSize" is listed before "Duplex" and must stay first in the output, so the map keeps the
  // given order and does not sort. An option without choices is written as an empty array.
  CapabilityMap capabilities = {
      {"PageSize", {{"A4", true}, {"Letter", false}}},
      {"Duplex", {}},
  };
  // These writers share one open object and place the commas themselves: none after the opening
  // brace, one before each later member. The job list shows both, as it follows "{" in an earlier
  // test and another member here.
  std::string out = "{";
  serialize_config(config, out);
  serialize_capabilities(capabilities, out);
  serialize_job_list({}, out);
  serialize_printer_details(printers, out);
  out += "}";
  EXPECT_EQ(out,
            R"({"config":{"printer":"P","media":"A4","sides":"one-sided","fitToPage":false,)"
            R"("color":false,"copies":1,"autoPrint":false,"publicUrl":"","maxUploadMb":0},)"
            R"("capabilities":{"PageSize":[{"value":"A4","selected":true},)"
            R"({"value":"Letter","selected":false}],"Duplex":[]},"jobs":[],)"
            R"("printerDetails":[{"name":"P","displayName":"前台","isDefault":true,"online":true,)"
            R"("state":"idle"},{"name":"Q","isDefault":false,"online":false,"state":"stopped",)"
            R"("stateMessage":"已停用"}]})");

  out = "{";
  // An absent printer list is written as null, whereas an empty one would be a list with no
  // entries. As the first member, it gets no comma before it.
  serialize_printer_details(std::nullopt, out);
  out += "}";
  EXPECT_EQ(out, R"({"printerDetails":null})");
}

TEST(AccountModels, DeviceAdminSessionAndPairingLink) {
  // Only the id, name and creation time are set, which shows the defaults: enabled is true,
  // imported is false and the optional members are left out.
  Device device;
  device.id = id("11111111-2222-4333-8444-555555555555");
  device.name = "客厅 iPad";
  device.created_at = at("2024-01-02T03:04:05+00:00");
  std::string out;
  serialize_device(device, out);
  EXPECT_EQ(out, R"({"id":"11111111-2222-4333-8444-555555555555","name":"客厅 iPad",)"
                 R"("enabled":true,"imported":false,"createdAt":"2024-01-02T03:04:05Z"})");

  device.system_name = "iPad";
  device.remark = "r";
  device.token_hint = "abc123";
  // Half a second is padded to three digits and comes out as ".500".
  device.last_seen_at = at("2024-01-02T03:04:06.5Z");
  device.revoked_at = at("2024-01-02T03:04:07Z");
  device.revoked_by = "administrator";
  device.enabled = false;
  device.imported = true;
  out.clear();
  serialize_device(device, out);
  EXPECT_EQ(out, R"({"id":"11111111-2222-4333-8444-555555555555","name":"客厅 iPad",)"
                 R"("systemName":"iPad","remark":"r","enabled":false,"imported":true,)"
                 R"("tokenHint":"abc123","createdAt":"2024-01-02T03:04:05Z",)"
                 R"("lastSeenAt":"2024-01-02T03:04:06.500Z","revokedAt":"2024-01-02T03:04:07Z",)"
                 R"("revokedBy":"administrator"})");

  out.clear();
  // The optional value that closes the inner admin part is unset, and no member appears for it in
  // the output.
  AdminSession session{{id("11111111-2222-4333-8444-555555555555"), "admin",
                        at("2024-01-02T03:04:05Z"), std::nullopt},
                       at("2024-02-01T03:04:05Z")};
  serialize_admin_session(session, out);
  EXPECT_EQ(out, R"({"admin":{"id":"11111111-2222-4333-8444-555555555555","username":"admin",)"
                 R"("createdAt":"2024-01-02T03:04:05Z"},"expiresAt":"2024-02-01T03:04:05Z"})");

  out.clear();
  // The 600 seconds are passed in beside the expiry time and written as given, so the caller has
  // to keep the two consistent.
  serialize_pairing_link({"orvane://pair?server=x&invite=y", at("2024-01-02T03:14:05Z"), 600}, out);
  EXPECT_EQ(out, R"({"link":"orvane://pair?server=x&invite=y",)"
                 R"("expiresAt":"2024-01-02T03:14:05Z","expiresInSeconds":600})");
}

}  // namespace
}  // namespace orvane::model
