// A page of another origin (another port of the same host, another host, a
// sandboxed "null" page) cannot change anything with the browser's cookie;
// this server's own pages, its public address, apps with a bearer token and
// reads still can. So can the page reached through a reverse proxy in front
// (Host rewritten to the upstream address, its port dropped, TLS in front).
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using testing::HttpAnswer;
using testing::MultipartForm;
using testing::ServerFixture;

const std::string PUBLIC_URL = "http://print.example:8080/";
// Compared as the whole body, so a 403 given for another reason does not pass for a refused
// origin.
const std::string REFUSED = R"({"error":"请求来源无效"})";

// How a request proves who sends it. A browser attaches the two cookies by itself, also to
// requests that a foreign page starts, so they depend on the origin check; a bearer token is added
// by the app, and the tables expect it to work from any origin.
enum class Credential { admin_cookie, pair_cookie, bearer };

struct Case {
  std::string what;
  std::string method;
  std::string target;
  Credential credential;
  // Each entry becomes a header of its own, so two entries send two Origin headers. The texts are
  // format strings: a literal brace would have to be doubled.
  std::vector<std::string> origins;  // Origin headers, {} for none; "{port}" is the server's
  int status;
};

// The refused origins differ from the server's own in one part at a time, such as port, host or
// scheme, so a failing case points to the part that was not compared.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"no Origin", "POST", "/api/invitations", Credential::admin_cookie, {}, 201},
      {"its own origin",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"http://127.0.0.1:{port}"},
       201},
      {"its own origin in capitals",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"HTTP://127.0.0.1:{port}"},
       201},
      {"the public address",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"http://print.example:8080"},
       201},
      {"another port of the same host",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"http://127.0.0.1:1"},
       403},
      {"another host",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"http://evil.example:{port}"},
       403},
      {"the same address over https",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"https://127.0.0.1:{port}"},
       403},
      {"an opaque origin", "POST", "/api/invitations", Credential::admin_cookie, {"null"}, 403},
      {"its own origin beside a foreign one",
       "POST",
       "/api/invitations",
       Credential::admin_cookie,
       {"http://127.0.0.1:{port}", "http://evil.example"},
       403},
      {"a paired browser's cookie from another port",
       "POST",
       "/api/invitations",
       Credential::pair_cookie,
       {"http://127.0.0.1:1"},
       403},
      {"a settings change from another host",
       "PATCH",
       "/api/settings",
       Credential::admin_cookie,
       {"http://evil.example"},
       403},
      {"an app's bearer token from another host",
       "POST",
       "/api/invitations",
       Credential::bearer,
       {"http://evil.example"},
       201},
      {"a read from another host",
       "GET",
       "/api/jobs",
       Credential::admin_cookie,
       {"http://evil.example"},
       200},
  };
  return table;
}

std::pair<std::string, std::string> credential_header(const ServerFixture& server,
                                                      Credential credential) {
  // There is no default, so a compiler that warns about unhandled enumerators points here when one
  // is added. The bearer case leaves the switch for the return below.
  switch (credential) {
    case Credential::admin_cookie:
      return ServerFixture::admin_cookie(server.admin());
    case Credential::pair_cookie:
      return ServerFixture::pair_cookie(server.device());
    case Credential::bearer:
      break;
  }
  return ServerFixture::bearer(server.device());
}

TEST(RequestOrigin, StateChangesWithACookieComeOnlyFromTheServersOwnPages) {
  ServerFixture server({.with_cups = false, .env = {{"ORVANE_PUBLIC_URL", PUBLIC_URL}}});
  const std::string port = std::to_string(server.port());
  for (const Case& c : cases()) {
    // Host is set explicitly because it is the address that the "own origin" cases have to agree
    // with.
    testing::Headers headers{{"host", "127.0.0.1:" + port},
                             credential_header(server, c.credential)};
    for (const std::string& origin : c.origins) {
      headers.emplace_back("origin", fmt::format(fmt::runtime(origin), fmt::arg("port", port)));
    }
    std::string body;
    // State changes get a well-formed JSON body, so that the origin and not the body decides the
    // answer. For an invitation that is a bare null, which the allowed cases expect to be answered
    // with 201.
    if (c.method != "GET") {
      headers.emplace_back("content-type", "application/json");
      body = c.target == "/api/settings" ? R"({"autoPrint":true})" : "null";
    }
    const HttpAnswer answer = server.request(c.method, c.target, headers, body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.status == 403) {
      EXPECT_EQ(answer.body, REFUSED) << c.what;
      EXPECT_EQ(answer.header("content-type"), "application/json") << c.what;
    }
  }
}

// The upload that a page on another port posts with the administrator's
// cookie is refused before its form is read, and no job is made.
TEST(RequestOrigin, AnUploadFromAnotherPortMakesNoJob) {
  ServerFixture server({.with_cups = true});
  MultipartForm form;
  form.file("files", "a.pdf", testing::make_pdf());
  // Serves both as the Host of each upload and as the origin that is accepted at the end.
  const std::string own = "127.0.0.1:" + std::to_string(server.port());
  // Only the origin varies between the two uploads. Form, cookie and Host are the same, so a
  // different answer can only come from the origin.
  const auto upload = [&](const std::string& origin) {
    return server.request("POST", "/api/upload",
                          {{"host", own},
                           {"origin", origin},
                           {"content-type", form.content_type()},
                           ServerFixture::admin_cookie(server.admin())},
                          form.body());
  };
  // Same scheme and host, with the port one higher: the smallest difference that makes another
  // origin.
  const HttpAnswer refused = upload("http://127.0.0.1:" + std::to_string(server.port() + 1));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.body, REFUSED);
  // Has to come before the accepted upload, which sends a file of the same name.
  const auto jobs = server.device_request("GET", "/api/jobs");
  EXPECT_EQ(jobs.body.find("a.pdf"), std::string::npos) << jobs.body;

  // The control for the refusal above: the same form and cookie pass once the origin is the
  // server's own.
  const HttpAnswer accepted = upload("http://" + own);
  EXPECT_EQ(accepted.status, 202) << accepted.body;
}

// What a browser sends behind a reverse proxy, as the server receives it.
struct ProxyCase {
  std::string what;
  std::string host;       // "{port}" is the server's
  // Header values are format strings too and may hold "{port}".
  testing::Headers sent;  // Origin, Sec-Fetch-Site and the proxy's headers
  Credential credential;
  // False means 403 with the REFUSED body, for each operation tried with the case.
  bool allowed;
};

// What the cookie cases expect when the browser sends Sec-Fetch-Site: "same-origin" and "none" let
// the request through even if Origin matches no address the server knows, while "same-site" and
// "cross-site" refuse it even if Origin matches. The bearer case passes in spite of "cross-site".
const std::vector<ProxyCase>& proxy_cases() {
  const auto admin = Credential::admin_cookie;
  static const std::vector<ProxyCase> TABLE = {
      {"direct", "127.0.0.1:{port}", {{"origin", "http://127.0.0.1:{port}"}}, admin, true},
      {"direct, from a browser that says same-origin",
       "127.0.0.1:{port}",
       {{"origin", "http://127.0.0.1:{port}"}, {"sec-fetch-site", "same-origin"}},
       admin,
       true},
      {"nginx defaults: Host is the upstream, Origin the public address",
       "127.0.0.1:{port}",
       {{"origin", "http://print.example:8080"}},
       admin,
       true},
      {"nginx defaults: Host is the upstream, the browser says same-origin",
       "127.0.0.1:{port}",
       {{"origin", "http://printer.lan:8081"}, {"sec-fetch-site", "same-origin"}},
       admin,
       true},
      {"nginx defaults with X-Forwarded-Host and X-Forwarded-Proto",
       "127.0.0.1:{port}",
       {{"origin", "http://printer.lan:8081"},
        {"x-forwarded-host", "printer.lan:8081"},
        {"x-forwarded-proto", "http"}},
       admin,
       true},
      {"nginx defaults, no forwarded host, an address the server cannot know",
       "127.0.0.1:{port}",
       {{"origin", "http://printer.lan:8081"}},
       admin,
       false},
      {"Host $host drops the port, the browser says same-origin",
       "printer.lan",
       {{"origin", "http://printer.lan:8081"}, {"sec-fetch-site", "same-origin"}},
       admin,
       true},
      {"Host $host drops the port, X-Forwarded-Host keeps it",
       "printer.lan",
       {{"origin", "http://printer.lan:8081"}, {"x-forwarded-host", "printer.lan:8081"}},
       admin,
       true},
      {"TLS in front, X-Forwarded-Proto https",
       "printer.lan",
       {{"origin", "https://printer.lan"}, {"x-forwarded-proto", "https"}},
       admin,
       true},
      {"TLS in front, Forwarded with proto and a quoted host",
       "127.0.0.1:{port}",
       {{"origin", "https://printer.lan:8443"},
        {"forwarded", R"(for=192.0.2.60;proto=https;host="printer.lan:8443")"}},
       admin,
       true},
      {"two proxies: the first Forwarded element is the browser's",
       "127.0.0.1:{port}",
       {{"origin", "https://printer.lan"},
        {"forwarded", "proto=https;host=printer.lan, proto=http;host=gateway.lan:81"}},
       admin,
       true},
      {"TLS in front, the proxy says http",
       "printer.lan",
       {{"origin", "https://printer.lan"}, {"x-forwarded-proto", "http"}},
       admin,
       false},
      {"a forwarded host does not vouch for another origin",
       "127.0.0.1:{port}",
       {{"origin", "http://evil.example"}, {"x-forwarded-host", "printer.lan:8081"}},
       admin,
       false},
      {"Sec-Fetch-Site none: the share sheet or a typed address",
       "127.0.0.1:{port}",
       {{"origin", "null"}, {"sec-fetch-site", "none"}},
       admin,
       true},
      {"Sec-Fetch-Site same-site, even with a matching Origin",
       "127.0.0.1:{port}",
       {{"origin", "http://127.0.0.1:{port}"}, {"sec-fetch-site", "same-site"}},
       admin,
       false},
      {"Sec-Fetch-Site cross-site, even with a matching Origin",
       "127.0.0.1:{port}",
       {{"origin", "http://127.0.0.1:{port}"}, {"sec-fetch-site", "cross-site"}},
       admin,
       false},
      {"a paired browser's cookie, cross-site",
       "127.0.0.1:{port}",
       {{"origin", "http://127.0.0.1:{port}"}, {"sec-fetch-site", "cross-site"}},
       Credential::pair_cookie,
       false},
      {"a cookie without Origin", "127.0.0.1:{port}", {}, admin, true},
      {"an app's bearer token, cross-site",
       "127.0.0.1:{port}",
       {{"origin", "http://evil.example"}, {"sec-fetch-site", "cross-site"}},
       Credential::bearer,
       true},
  };
  return TABLE;
}

// The state changes a page makes, each with its answer when it is let through.
struct Operation {
  std::string name;
  // The status expected when the case is allowed; a refusal is 403 whatever the operation.
  int done;
};

TEST(RequestOrigin, ThePageWorksBehindAReverseProxyAsItDoesDirectly) {
  ServerFixture server({.with_cups = true, .env = {{"ORVANE_PUBLIC_URL", PUBLIC_URL}}});
  const std::string port = std::to_string(server.port());
  // Fills "{port}" in the Host and header texts of the table, since the port is not known when the
  // table is written.
  const auto with_port = [&](const std::string& text) {
    return fmt::format(fmt::runtime(text), fmt::arg("port", port));
  };
  MultipartForm form;
  // The same form is posted again by each upload below, with its body and content type taken from
  // it together so that the boundary fits.
  form.file("files", "proxy.pdf", testing::make_pdf());
  const HttpAnswer first = server.post_form("/api/upload", form);
  ASSERT_EQ(first.status, 202) << first.body;
  // All cancels name this one job, which is uploaded up front with no proxy headers.
  const std::string job_id = nlohmann::json::parse(first.body)["jobs"][0]["id"];

  // Cancel expects 200 in each allowed case although the job is the same, so the server must
  // answer alike when it was already cancelled by an earlier case.
  const std::vector<Operation> operations = {{"upload", 202}, {"cancel", 200}, {"logout", 204}};
  for (const ProxyCase& c : proxy_cases()) {
    for (const Operation& operation : operations) {
      // Logout reads only the administrator's cookie, and ends the session it names.
      if (operation.name == "logout" && c.credential != Credential::admin_cookie) continue;
      testing::Headers headers{{"host", with_port(c.host)}};
      if (operation.name == "logout") {
        // Each logout gets a session of its own. Ending the one behind server.admin() would take
        // the cookie from the uploads and cancels of later cases, which would then fail for want
        // of a login and not because of their origin.
        headers.push_back(ServerFixture::admin_cookie(server.add_admin_session()));
      } else {
        headers.push_back(credential_header(server, c.credential));
      }
      for (const auto& [name, value] : c.sent) headers.emplace_back(name, with_port(value));
      HttpAnswer answer;
      if (operation.name == "upload") {
        // Only the upload has a body; cancel and logout send neither body nor content type.
        headers.emplace_back("content-type", form.content_type());
        answer = server.request("POST", "/api/upload", headers, form.body());
      } else if (operation.name == "cancel") {
        answer = server.request("POST", "/api/jobs/" + job_id + "/cancel", headers);
      } else {
        answer = server.request("DELETE", "/api/admin/session", headers);
      }
      const std::string what = c.what + ", " + operation.name;
      // For example, an upload in the "direct" case must give 202 and a logout 204, while in the
      // "same-site" case both must give 403.
      EXPECT_EQ(answer.status, c.allowed ? operation.done : 403) << what << ": " << answer.body;
      if (!c.allowed) {
        EXPECT_EQ(answer.body, REFUSED) << what;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::hostile_test
