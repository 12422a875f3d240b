// The route table, 405 answers, the fallback, the caller rules and the
// common steps of every operation, run in-process through Router::handle.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "unit/vivo_router/harness.hpp"
#include "vivo/extract.hpp"
#include "vivo/operations.hpp"

namespace orvane::vivo::testing {
namespace {

using M = HttpMethod;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* JOB = "11111111-2222-4333-8444-555555555555";

// Which credentials an operation looks at. With any, all three are looked up in a fixed order and
// the first that names somebody is the caller.
enum class Creds { none, admin, bearer, any };

struct Route {
  M method;
  std::string target;
  std::string operation;
  Creds creds;
  // Only an empty string means no body. The "null" of create_invitation is sent as a JSON
  // document.
  std::string body;  // JSON text, "multipart", or empty for none
};

// One well-formed request for each operation, together with the credentials it accepts. Several
// tests walk this table, so a wrong entry in the creds column makes the caller test fail for that
// row.
std::vector<Route> all_routes() {
  std::string job = std::string("/api/jobs/") + JOB;
  std::string device = "/api/admin/devices/aaaaaaaa-0000-4000-8000-000000000001";
  return {
      {M::get, "/api/admin/devices", "list_devices", Creds::admin, ""},
      {M::delete_, device, "revoke_device", Creds::admin, ""},
      {M::patch, device, "update_device", Creds::admin, R"({"name":"Printer"})"},
      {M::get, "/api/admin/me", "get_current_admin", Creds::admin, ""},
      {M::put, "/api/admin/password", "change_admin_password", Creds::admin,
       R"({"currentPassword":"old-secret","newPassword":"new-secret-123"})"},
      {M::delete_, "/api/admin/session", "delete_admin_session", Creds::admin, ""},
      {M::post, "/api/admin/session", "create_admin_session", Creds::none,
       R"({"username":"admin","password":"pw"})"},
      {M::get, "/api/admin/update", "get_update_status", Creds::admin, ""},
      {M::post, "/api/admin/update/install", "install_update", Creds::admin,
       R"({"targetVersion":"0.2.0"})"},
      {M::delete_, "/api/device", "unpair_current_device", Creds::bearer, ""},
      {M::patch, "/api/device", "report_device", Creds::bearer, R"({"systemName":"Pixel"})"},
      {M::get, "/api/events", "stream_events", Creds::any, ""},
      {M::post, "/api/invitations", "create_invitation", Creds::any, "null"},
      {M::post, "/api/invitations/exchange", "exchange_invitation", Creds::none,
       R"({"code":"abcdefghijklmnop"})"},
      {M::get, "/api/jobs", "list_jobs", Creds::any, ""},
      {M::delete_, job, "delete_job", Creds::admin, ""},
      {M::get, job, "get_job", Creds::any, ""},
      {M::patch, job, "rename_job", Creds::any, R"({"displayName":"report"})"},
      {M::post, job + "/cancel", "cancel_job", Creds::any, ""},
      {M::get, job + "/file", "download_job_file", Creds::any, ""},
      {M::post, job + "/print", "retry_job", Creds::any, ""},
      {M::get, "/api/pairing-link", "get_pairing_link", Creds::any, ""},
      {M::get, "/api/pairing-qr", "get_pairing_qr", Creds::any, ""},
      {M::post, "/api/preview", "convert_document_preview", Creds::any, "multipart"},
      {M::get, "/api/printers", "list_printers", Creds::any, ""},
      {M::get, "/api/printers/HP_LaserJet-1.0/capabilities", "get_printer_capabilities", Creds::any,
       ""},
      {M::patch, "/api/settings", "update_settings", Creds::any, "{}"},
      {M::post, "/api/setup", "initialize_admin", Creds::none,
       R"({"username":"admin","password":"long-password-1"})"},
      {M::get, "/api/setup/status", "get_setup_status", Creds::none, ""},
      {M::get, "/api/status", "get_status", Creds::any, ""},
      {M::post, "/api/upload", "upload_files", Creds::any, "multipart"},
      {M::post, "/api/upload-prepared", "upload_prepared_files", Creds::any, "multipart"},
      {M::get, "/healthz", "get_health", Creds::none, ""},
      {M::get, "/pair?token=abc", "pair_browser", Creds::none, ""},
      {M::get, "/share-target", "get_share_target", Creds::none, ""},
      {M::post, "/share-target", "post_share_target", Creds::any, "multipart"},
  };
}

// Sends a route's request with the given credential headers.
HttpResponse send_route(RouterFixture& f, const Route& r, Headers headers) {
  // Without a body no content type is added either.
  if (r.body.empty()) return f.send(r.method, r.target, headers);
  std::string text = r.body;
  if (r.body == "multipart") {
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=XyZ");
    // The closing delimiter alone makes a valid form with no parts. It has to repeat the boundary
    // named in the header, or extraction would refuse the request.
    text = "--XyZ--\r\n";
  } else {
    headers.emplace_back("Content-Type", "application/json");
  }
  // Passed by pointer, so it has to live until send returns.
  StringBody body(text);
  return f.send(r.method, r.target, headers, &body);
}

// Holds a valid credential of each kind, so a request with these headers gets a caller on every
// route that wants one.
const Headers ALL_CREDENTIALS = {{"Cookie", "orvane_pair=pair-a; orvane_admin=session-x"},
                                 {"Authorization", "Bearer token-b"}};

TEST(VivoRouter, EveryRouteReachesItsOperation) {
  RouterFixture f;
  auto routes = all_routes();
  // Ties the table to the real list of operations: one added there without a row here stops the
  // test.
  ASSERT_EQ(routes.size(), operations().size());
  std::set<std::string> paths;
  for (const auto& r : routes) {
    SCOPED_TRACE(r.operation);
    // Asks the router for the route alone. The request sent afterwards shows that the operation
    // behind that route is the one that really runs.
    EXPECT_EQ(f.router->match(r.method, r.target).operation_id, r.operation);
    f.api->clear();
    HttpResponse res = send_route(f, r, ALL_CREDENTIALS);
    ASSERT_EQ(res.status, 200u) << res.body_text();
    auto calls = f.api->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, r.operation);
    EXPECT_EQ(res.header("content-type"), "application/json");
    // The query is cut off, so "/pair?token=abc" counts as the path /pair.
    paths.insert(std::string(path_of(r.target)));
  }
  // The 36 rows share 30 paths: four paths carry two methods each, and the path of a single job
  // carries three.
  EXPECT_EQ(paths.size(), 30u);
}

// Matching is exact. A trailing slash makes "/api/jobs/" and "/healthz/" unknown, and so do extra
// segments.
TEST(VivoRouter, UnknownPathsGoToTheFallbackWhateverTheMethod) {
  RouterFixture f;
  for (auto [method, target] : std::vector<std::pair<M, std::string>>{{M::get, "/api/unknown"},
                                                                      {M::get, "/api/jobs/"},
                                                                      {M::post, "/anything"},
                                                                      {M::get, "/"},
                                                                      {M::get, "/api/jobs/a/b/c"},
                                                                      {M::delete_, "/healthz/"}}) {
    SCOPED_TRACE(target);
    f.fallback_targets.clear();
    HttpResponse res = f.send(method, target);
    EXPECT_EQ(res.status, 404u);
    EXPECT_EQ(res.body_text(), "Not Found");
    // Also shows that the fallback ran exactly once and received the target unchanged.
    EXPECT_EQ(f.fallback_targets, std::vector<std::string>{target});
    EXPECT_EQ(res.header("x-frame-options"), "DENY");
  }
  EXPECT_TRUE(f.api->calls().empty());
}

// The requests carry no credentials, and one has a malformed id, yet the answer is 405 and not 401
// or 400: the method is judged before extraction and the caller. Allow lists HEAD wherever GET
// exists, in alphabetical order, and HEAD on a path that only takes POST is refused.
TEST(VivoRouter, OtherMethodsOnAKnownPathAnswer405WithAllow) {
  RouterFixture f;
  struct Case {
    M method;
    std::string target;
    std::string allow;
  };
  std::string job = std::string("/api/jobs/") + JOB;
  for (const auto& c :
       std::vector<Case>{{M::post, "/healthz", "GET, HEAD"},
                         {M::put, "/api/jobs", "GET, HEAD"},
                         {M::put, job, "DELETE, GET, HEAD, PATCH"},
                         {M::get, "/api/upload", "POST"},
                         {M::other, "/share-target", "GET, HEAD, POST"},
                         {M::head, "/api/upload", "POST"},
                         {M::put, "/api/jobs/not-a-uuid", "DELETE, GET, HEAD, PATCH"}}) {
    SCOPED_TRACE(c.target);
    HttpResponse res = f.send(c.method, c.target);
    EXPECT_EQ(res.status, 405u);
    EXPECT_EQ(res.header("allow"), c.allow);
    EXPECT_EQ(res.body_text(), "");
    EXPECT_EQ(res.header("content-security-policy").has_value(), true);
  }
  EXPECT_TRUE(f.api->calls().empty());
  // A known path with a wrong method must not be passed on as if the path were unknown.
  EXPECT_TRUE(f.fallback_targets.empty());
}

TEST(VivoRouter, HeadIsAnsweredByTheGetOperation) {
  RouterFixture f;
  HttpResponse head = f.send(M::head, "/healthz");
  HttpResponse get = f.send(M::get, "/healthz");
  EXPECT_EQ(head.status, 200u);
  // Compares the complete header lists, so a field that only one of the two methods sends would be
  // noticed.
  EXPECT_EQ(head.headers, get.headers);
  auto calls = f.api->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "get_health");
}

// --- Caller rules -----------------------------------------------------------

struct Credential {
  // Doubles as the key that expected_caller compares, so a renamed entry must be renamed there
  // too; otherwise it is expected to give 401.
  std::string name;
  Headers headers;
};

// The last entry fills all three places with values nobody owns. It must be treated like sending
// nothing, although every lookup has something to examine.
const std::vector<Credential> CREDENTIALS = {
    {"nothing", {}},
    {"pair cookie", {{"Cookie", "orvane_pair=pair-a"}}},
    {"admin cookie", {{"Cookie", "orvane_admin=session-x"}}},
    {"bearer", {{"Authorization", "Bearer token-b"}}},
    {"unknown token",
     {{"Cookie", "orvane_pair=nope; orvane_admin=nope"}, {"Authorization", "Bearer nope"}}},
};

// The caller an operation sees for a credential, or "" for 401.
std::string expected_caller(Creds creds, const std::string& credential) {
  const std::string device_a = "device:" + DEVICE_A.to_string();
  const std::string device_b = "device:" + DEVICE_B.to_string();
  const std::string admin = "admin:" + ADMIN_X.to_string();
  switch (creds) {
    case Creds::none:
      // Not the empty string, because such a request succeeds without a caller, even when it
      // carries a valid credential.
      return "none";
    case Creds::admin:
      return credential == "admin cookie" ? admin : "";
    case Creds::bearer:
      return credential == "bearer" ? device_b : "";
    case Creds::any:
      if (credential == "pair cookie") return device_a;
      if (credential == "admin cookie") return admin;
      if (credential == "bearer") return device_b;
      return "";
  }
  return "";
}

// Depends only on the operation, not on the request: a lookup is recorded even when its cookie or
// header is missing.
std::vector<std::string> expected_lookups(Creds creds) {
  switch (creds) {
    case Creds::none:
      return {};
    case Creds::admin:
      return {"cookie:orvane_admin"};
    case Creds::bearer:
      return {"bearer"};
    case Creds::any:
      return {"cookie:orvane_pair", "cookie:orvane_admin", "bearer"};
  }
  return {};
}

// Sends every route with each of the five credential sets, 180 requests in all, and compares the
// lookups made and the caller that the operation saw.
TEST(VivoRouter, CallerRulesOfEveryOperation) {
  RouterFixture f;
  for (const auto& r : all_routes()) {
    for (const auto& cred : CREDENTIALS) {
      SCOPED_TRACE(r.operation + " with " + cred.name);
      f.api->clear();
      HttpResponse res = send_route(f, r, cred.headers);
      std::string want = expected_caller(r.creds, cred.name);
      // Checked before the outcome is split, so refused requests must have made the same lookups
      // as accepted ones.
      EXPECT_EQ(f.api->lookups(), expected_lookups(r.creds));
      // A 401 is bare, with neither body nor content type, but it still carries the security
      // headers.
      if (want.empty()) {
        EXPECT_EQ(res.status, 401u);
        EXPECT_EQ(res.body_text(), "");
        EXPECT_FALSE(res.header("content-type").has_value());
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
        EXPECT_TRUE(f.api->calls().empty());
      } else {
        ASSERT_EQ(res.status, 200u) << res.body_text();
        auto calls = f.api->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].caller, want);
      }
    }
  }
}

// The pair cookie goes before the admin cookie, and that before the bearer token. An unknown pair
// cookie does not block a valid admin cookie behind it, and cookies split over two headers are
// read together.
TEST(VivoRouter, FirstPresentCredentialWinsAndEveryLookupRuns) {
  RouterFixture f;
  struct Case {
    Headers headers;
    std::string caller;
  };
  const std::string admin = "admin:" + ADMIN_X.to_string();
  for (const auto& c : std::vector<Case>{
           {ALL_CREDENTIALS, "device:" + DEVICE_A.to_string()},
           {{{"Cookie", "orvane_admin=session-x"}, {"Authorization", "Bearer token-b"}}, admin},
           {{{"Cookie", "orvane_pair=unknown; orvane_admin=session-x"}}, admin},
           {{{"Cookie", "orvane_pair=pair-b"}, {"Cookie", "orvane_admin=session-x"}},
            "device:" + DEVICE_B.to_string()}}) {
    f.api->clear();
    HttpResponse res = f.send(M::get, "/api/status", c.headers);
    ASSERT_EQ(res.status, 200u);
    EXPECT_EQ(f.api->calls().at(0).caller, c.caller);
    // The later lookups run even though the first has already found the caller.
    EXPECT_EQ(f.api->lookups(), expected_lookups(Creds::any));
  }
}

// A credential that could not be checked (the store did not answer) may name
// the caller: the request gets the error answer, never 401, unless a
// credential before it in the order decided already.
TEST(VivoRouter, ACredentialThatCannotBeCheckedIsNotTakenForNobody) {
  RouterFixture f;
  struct Case {
    Headers headers;
    std::string caller;  // "" for the error answer
  };
  const std::string admin = "admin:" + ADMIN_X.to_string();
  // The order decides the outcome. A broken pair cookie hides the valid admin cookie behind it and
  // gives an error, while a broken admin cookie behind a valid pair cookie changes nothing.
  for (const auto& c : std::vector<Case>{
           {{{"Cookie", "orvane_pair=broken; orvane_admin=session-x"}}, ""},
           {{{"Cookie", "orvane_admin=broken"}}, ""},
           {{{"Authorization", "Bearer broken"}}, ""},
           {{{"Cookie", "orvane_pair=pair-a; orvane_admin=broken"}},
            "device:" + DEVICE_A.to_string()},
           {{{"Cookie", "orvane_admin=session-x"}, {"Authorization", "Bearer broken"}}, admin}}) {
    SCOPED_TRACE(c.caller);
    f.api->clear();
    HttpResponse res = f.send(M::get, "/api/status", c.headers);
    // One failed lookup does not cut the others short.
    EXPECT_EQ(f.api->lookups(), expected_lookups(Creds::any));
    if (c.caller.empty()) {
      EXPECT_EQ(res.status, 500u);
      EXPECT_EQ(res.body_text(), "{\"error\":\"服务器错误\"}");
      // The operation must not run while it is unknown who is asking.
      EXPECT_TRUE(f.api->calls().empty());
    } else {
      ASSERT_EQ(res.status, 200u);
      EXPECT_EQ(f.api->calls().at(0).caller, c.caller);
    }
  }
}

}  // namespace
}  // namespace orvane::vivo::testing
