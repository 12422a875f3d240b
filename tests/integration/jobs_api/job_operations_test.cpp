// The job operations over HTTP against the real server: list, detail,
// rename, cancel, delete, download, preview, prepared upload and share.
#include <gtest/gtest.h>

#include "fixtures/office/office_documents.hpp"
#include "jobs_api_support.hpp"
#include "support/sample_documents.hpp"

namespace orvane::jobs_api_test {
namespace {

namespace office = testing::office_documents;

// Runs the job routes of a real server and checks the answers together with what they leave in the
// data folder and in CUPS. Every test starts a ServerFixture of its own and creates its jobs by
// uploading sample documents. With auto_print off the jobs rest at ready, so a test can act on
// them at once. With it on a worker converts and prints them meanwhile, and a test has to poll
// with wait_for_status before it relies on a later state.
std::string id_of(const json& job) { return job["id"].get<std::string>(); }

// Uploads the documents (name, content) in one request; gives the jobs.
json upload(const ServerFixture& server,
            const std::vector<std::pair<std::string, std::string>>& docs,
            const std::string& target = "/api/upload") {
  MultipartForm form;
  // Every document is another part under the one field name "files"; callers index the returned
  // jobs in the order of docs.
  for (const auto& [name, content] : docs) form.file("files", name, content);
  auto answer = server.post_form(target, form);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void; a wrong status
  // is recorded and the helper goes on.
  EXPECT_EQ(answer.status, 202) << answer.body;
  return body_json(answer)["jobs"];
}

// The query brings its own question mark; an empty string asks for the list without filter or
// limit.
json job_page(const ServerFixture& server, const std::string& query) {
  auto answer = server.device_request("GET", "/api/jobs" + query);
  EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
  return body_json(answer);
}

TEST(JobOperations, TheListPagesNewestFirstAndFiltersByStatus) {
  ServerFixture server({.with_cups = true, .auto_print = false});
  std::vector<std::string> ids;
  // One request per document, so that the order of ids is the order in which the jobs were
  // created.
  for (int i = 0; i < 5; ++i) {
    ids.push_back(
        id_of(upload(server, {{"doc" + std::to_string(i) + ".pdf", testing::make_pdf()}})[0]));
  }
  std::vector<std::string> seen;
  std::string query = "?limit=2";
  std::vector<std::size_t> sizes;
  // Follows the cursors to the end: five jobs at two a page give pages of 2, 2 and 1, and the
  // third has no successor.
  for (;;) {
    const json page = job_page(server, query);
    sizes.push_back(page["jobs"].size());
    for (const auto& job : page["jobs"]) seen.push_back(id_of(job));
    // The page is a const json, whose operator[] needs the key to exist, so the last page must
    // carry nextCursor as an explicit null.
    if (page["nextCursor"].is_null()) break;
    query = "?limit=2&cursor=" + page["nextCursor"].get<std::string>();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  // The ids were collected oldest first, so reading them backwards gives the expected order; it
  // also shows that no job is repeated or skipped between pages.
  EXPECT_EQ(seen, std::vector<std::string>(ids.rbegin(), ids.rend()));

  auto cancelled = server.device_request("POST", "/api/jobs/" + ids[1] + "/cancel");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  // Five uploads less the one just cancelled.
  EXPECT_EQ(job_page(server, "?status=ready")["jobs"].size(), 4u);
  const json only = job_page(server, "?status=cancelled&limit=50");
  ASSERT_EQ(only["jobs"].size(), 1u);
  EXPECT_EQ(id_of(only["jobs"][0]), ids[1]);
  EXPECT_TRUE(only["nextCursor"].is_null());

  // A cursor that does not decode, a status that is none.
  auto bad_cursor = server.device_request("GET", "/api/jobs?cursor=bm90IGEgY3Vyc29y");
  EXPECT_EQ(bad_cursor.status, 400);
  EXPECT_EQ(bad_cursor.body, R"({"error":"分页游标无效"})");
  auto bad_status = server.device_request("GET", "/api/jobs?status=done");
  EXPECT_EQ(bad_status.status, 400);
  // This refusal is plain text, unlike the JSON error for the cursor, and is compared whole: the
  // names of the statuses and their order are part of it.
  EXPECT_EQ(bad_status.body,
            "Failed to deserialize query string: status: unknown variant `done`, expected one of "
            "`ready`, `queued`, `converting`, `printing`, `submitted`, `completed`, `failed`, "
            "`cancelled`");
}

TEST(JobOperations, RenameTrimsClearsAndRefusesMarkupAndControlCharacters) {
  ServerFixture server({.with_cups = true, .auto_print = false});
  const std::string id = id_of(upload(server, {{"原名.pdf", testing::make_pdf()}})[0]);
  auto rename = [&](const std::string& json_body) {
    return server.device_request("PATCH", "/api/jobs/" + id, {{"content-type", "application/json"}},
                                 json_body);
  };
  // In a raw string the escapes reach the server as JSON escapes. After decoding, the name is
  // framed by an ideographic space, plain spaces and a tab, so trimming has to cover more than
  // ASCII blanks.
  auto renamed = rename(R"({"displayName":"\u3000 新名字 \t"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(body_json(renamed)["job"]["displayName"], "新名字");
  // The answer holds the job alone; the history comes only with the detail route.
  EXPECT_FALSE(body_json(renamed).contains("events"));

  // A name that is blank after trimming and one equal to the original both mean "no display name",
  // and the key is then left out rather than set to null. The second body arrives when the name is
  // already cleared, so it shows that the original name is not stored as a display name.
  for (const char* clearing : {R"({"displayName":"  "})", R"({"displayName":"原名.pdf"})"}) {
    auto cleared = rename(clearing);
    ASSERT_EQ(cleared.status, 200);
    EXPECT_FALSE(body_json(cleared)["job"].contains("displayName")) << clearing;
  }
  auto markup = rename(R"({"displayName":"<b>粗体</b>"})");
  EXPECT_EQ(markup.status, 400);
  EXPECT_FALSE(markup.has_header("content-type"));
  // rfind with position 0 tests for a prefix; the text after the bracket is left open.
  EXPECT_EQ(markup.body.rfind("body.display_name: Validation error: xss detected [", 0), 0u)
      << markup.body;
  // The line break sits between two letters, where trimming cannot remove it, so the check for
  // control characters has to catch it.
  auto control = rename(R"({"displayName":"a\nb"})");
  EXPECT_EQ(control.status, 400);
  EXPECT_EQ(error_of(control), "文件名称不能超过 120 个字符或包含控制字符");
  // The history is not touched by a rename.
  EXPECT_EQ(get_job(server, id)["events"].size(), 1u);
}

TEST(JobOperations, CancelStopsWaitingConvertingAndPrintingJobsButLeavesFinishedOnes) {
  ServerFixture server({.with_cups = true, .auto_print = true});
  // The worker takes one job at a time: while it converts the document the
  // next job waits in the queue.
  const json converting = upload(server, {{"长文档.docx", office::TEXT}})[0];
  const json waiting = upload(server, {{"queued.pdf", testing::make_pdf()}})[0];
  // Without this wait the first cancel could reach the job while it is still queued, and the
  // converting case would go untested.
  wait_for_status(server, id_of(converting), "converting");
  for (const json* job : {&converting, &waiting}) {
    auto answer = server.device_request("POST", "/api/jobs/" + id_of(*job) + "/cancel");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(body_json(answer)["job"]["status"], "cancelled");
    EXPECT_EQ(body_json(answer)["job"]["statusMessage"], "已取消");
  }
  // A job behind them prints; by then the worker has let both go.
  const json last = upload(server, {{"last.pdf", testing::make_pdf()}})[0];
  const json finished = wait_for_status(server, id_of(last), "completed");
  for (const json* job : {&converting, &waiting}) {
    // Read again after the worker has moved on: a late result of the conversion must not replace
    // the cancelled status. A null requestId shows that neither job was handed to CUPS.
    const json now = get_job(server, id_of(*job));
    EXPECT_EQ(now["job"]["status"], "cancelled") << now.dump();
    EXPECT_TRUE(now["job"]["requestId"].is_null());
    EXPECT_EQ(now["events"].back()["message"], "已取消");
  }

  // A finished job stays as it is.
  const std::size_t history = get_job(server, id_of(last))["events"].size();
  auto late = server.device_request("POST", "/api/jobs/" + id_of(last) + "/cancel");
  // Cancelling too late is no error: the answer is 200 with the job unchanged, and no event is
  // added.
  ASSERT_EQ(late.status, 200) << late.body;
  EXPECT_EQ(body_json(late)["job"]["status"], "completed");
  EXPECT_EQ(get_job(server, id_of(last))["events"].size(), history);
  EXPECT_EQ(body_json(late)["job"]["requestId"], finished["requestId"]);

  // A job that CUPS holds is withdrawn from CUPS.
  ASSERT_EQ(server.cups()->tool("/usr/sbin/cupsdisable", testing::PrivateCups::QUEUE), 0);
  // A disabled queue still accepts jobs but does not print them, so this one stays at submitted
  // for the steps below.
  const json held = upload(server, {{"held.pdf", testing::make_pdf()}})[0];
  const json submitted = wait_for_status(server, id_of(held), "submitted");
  // A job that is still with CUPS cannot be printed again; the conflict leaves it in place for the
  // cancel that follows.
  auto busy = server.device_request("POST", "/api/jobs/" + id_of(held) + "/print");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(error_of(busy), "该任务当前不能重新打印");
  auto withdrawn = server.device_request("POST", "/api/jobs/" + id_of(held) + "/cancel");
  ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
  EXPECT_EQ(body_json(withdrawn)["job"]["status"], "cancelled");
  // Asks CUPS itself, by the number from the job as read before the cancel. CUPS spells the state
  // with one l, the API with two.
  EXPECT_EQ(server.cups()->job_attributes(cups_number(submitted))["job-state"], "canceled");
  EXPECT_EQ(server.cups()->tool("/usr/sbin/cupsenable", testing::PrivateCups::QUEUE), 0);

  // A well-formed id that belongs to no job, so the answer is about the missing job and not about
  // the form of the id.
  auto unknown =
      server.device_request("POST", "/api/jobs/" + new_uuid_v4().to_string() + "/cancel");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"找不到打印任务"})");
}

TEST(JobOperations, OnlyTheAdministratorDeletesAndTheFilesGoWithTheJob) {
  ServerFixture server({.with_cups = true, .auto_print = true});
  const json job = upload(server, {{"相片.png", testing::make_png()}})[0];
  wait_for_status(server, id_of(job), "completed");
  const std::string path = "/api/jobs/" + id_of(job);
  // Both files must be there first, or their absence after the delete would prove nothing.
  ASSERT_EQ(files_in(server, "inbox").size(), 1u);
  ASSERT_TRUE(fs::exists(server.data_dir() / "prepared" / id_of(job) / "print-ready.pdf"));

  // The device's credential is tried as a bearer header and as a cookie; either way the refusal is
  // a bare 401. The administrator's delete below still finds the job, so the refusals removed
  // nothing.
  for (const auto& device_credential :
       {ServerFixture::bearer(server.device()), ServerFixture::pair_cookie(server.device())}) {
    auto refused = server.request("DELETE", path, {device_credential});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "");
    EXPECT_FALSE(refused.has_header("content-type"));
  }
  auto deleted = server.request("DELETE", path, {ServerFixture::admin_cookie(server.admin())});
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_TRUE(files_in(server, "inbox").empty());
  EXPECT_FALSE(fs::exists(server.data_dir() / "prepared" / id_of(job)));
  EXPECT_EQ(server.device_request("GET", path).status, 404);
  // A second delete finds no job and answers 404, not another 204.
  auto again = server.request("DELETE", path, {ServerFixture::admin_cookie(server.admin())});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"找不到打印任务"})");
}

TEST(JobOperations, DownloadSendsTheFileUnderItsUploadedName) {
  ServerFixture server({.with_cups = true, .auto_print = true});
  const std::string pdf = testing::make_pdf(4);
  // The first document is a PDF and is sent back as it came; the second has to be converted before
  // it can be printed.
  const json jobs = upload(server, {{"年度 报告 (最终).pdf", pdf}, {"信.docx", office::TEXT}});
  auto answer = server.device_request("GET", "/api/jobs/" + id_of(jobs[0]) + "/file");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, pdf);
  EXPECT_EQ(answer.header("content-type"), "application/octet-stream");
  EXPECT_EQ(answer.header("content-length"), std::to_string(pdf.size()));
  // The name is percent-encoded byte by byte as UTF-8: 年 becomes %E5%B9%B4, a space %20 and the
  // parentheses %28 and %29.
  EXPECT_EQ(
      answer.header("content-disposition"),
      "inline; "
      "filename*=UTF-8''%E5%B9%B4%E5%BA%A6%20%E6%8A%A5%E5%91%8A%20%28%E6%9C%80%E7%BB%88%29.pdf");

  // A converted document is sent as its PDF, still under its own name.
  wait_for_status(server, id_of(jobs[1]), "completed");
  auto converted = server.device_request("GET", "/api/jobs/" + id_of(jobs[1]) + "/file");
  ASSERT_EQ(converted.status, 200);
  EXPECT_EQ(converted.body.rfind("%PDF", 0), 0u);
  EXPECT_EQ(converted.header("content-disposition"), "inline; filename*=UTF-8''%E4%BF%A1.docx");

  // Both the converted PDF and the stored upload have to go, so that nothing is left to send. The
  // job itself remains, hence the error about the file and not about the job.
  fs::remove_all(server.data_dir() / "prepared" / id_of(jobs[1]));
  for (const auto& entry : fs::directory_iterator(server.data_dir() / "inbox")) {
    if (entry.path().filename().string().find("docx") != std::string::npos) fs::remove(entry);
  }
  auto gone = server.device_request("GET", "/api/jobs/" + id_of(jobs[1]) + "/file");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error":"文件不存在"})");
  // The first job's file is still there, so this 401 comes from the missing credentials alone.
  EXPECT_EQ(server.request("GET", "/api/jobs/" + id_of(jobs[0]) + "/file").status, 401);
}

TEST(JobOperations, PreviewThenPreparedUploadPrintsTheConfirmedPdf) {
  ServerFixture server({.with_cups = true, .auto_print = true});
  // The folder is shared with other processes, so folders that were there before are noted and
  // later tolerated.
  const auto folders_before = preview_folders();
  MultipartForm document;
  // The upper-case extension must be recognised as well.
  document.file("file", "预览.DOCX", office::TEXT);
  auto preview = server.post_form("/api/preview", document);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.header("content-type"), "application/pdf");
  EXPECT_EQ(preview.body.rfind("%PDF", 0), 0u);

  MultipartForm picture;
  picture.file("file", "照片.png", testing::make_png());
  auto refused = server.post_form("/api/preview", picture);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(error_of(refused), "此格式不支持文档转换预览");
  // Checked after a successful and a refused preview: neither may leave its work folder behind.
  for (const auto& name : preview_folders()) EXPECT_TRUE(folders_before.count(name)) << name;

  // The confirmed preview stands for the first document; the second has none.
  MultipartForm form;
  // The prepared part is named after the zero-based position of its document: 0.pdf belongs to the
  // first file.
  form.file("files", "预览.DOCX", office::TEXT)
      .file("files", "plain.pdf", testing::make_pdf())
      .file("preparedFiles", "0.pdf", preview.body, "application/pdf");
  auto answer = server.post_form("/api/upload-prepared", form);
  ASSERT_EQ(answer.status, 202) << answer.body;
  const json jobs = body_json(answer)["jobs"];
  ASSERT_EQ(jobs.size(), 2u);
  const json printed = wait_for_status(server, id_of(jobs[0]), "completed");
  wait_for_status(server, id_of(jobs[1]), "completed");
  auto download = server.device_request("GET", "/api/jobs/" + id_of(jobs[0]) + "/file");
  // The download is the confirmed PDF byte for byte, not the DOCX and not a second conversion.
  // Accordingly no prepared folder exists for this job.
  EXPECT_EQ(download.body, preview.body);
  EXPECT_FALSE(fs::exists(server.data_dir() / "prepared" / id_of(jobs[0])));

  // This route needs at least one prepared PDF, even where the document is a PDF already.
  MultipartForm without;
  without.file("files", "x.pdf", testing::make_pdf());
  auto missing = server.post_form("/api/upload-prepared", without);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(error_of(missing), "没有收到预览确认的 PDF");
}

TEST(JobOperations, TheShareTargetStoresFilesAndRedirects) {
  ServerFixture server({.with_cups = true, .auto_print = false});
  MultipartForm form;
  form.file("files", "a.pdf", testing::make_pdf()).file("files", "b.png", testing::make_png());
  auto shared = server.post_form("/share-target", form);
  EXPECT_EQ(shared.status, 302) << shared.body;
  // The redirect carries the number of stored files, here two.
  EXPECT_EQ(shared.header("location"), "/?shared=2");
  EXPECT_EQ(shared.body, "");
  EXPECT_EQ(job_page(server, "")["jobs"].size(), 2u);

  // The same form without credentials; the content type has to be passed along because it names
  // the boundary that separates the parts.
  auto anonymous =
      server.request("POST", "/share-target", {{"content-type", form.content_type()}}, form.body());
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "");
  // Merely opening the address needs no credentials and leads to the start page.
  auto opened = server.request("GET", "/share-target");
  EXPECT_EQ(opened.status, 302);
  EXPECT_EQ(opened.header("location"), "/");
}

}  // namespace
}  // namespace orvane::jobs_api_test
