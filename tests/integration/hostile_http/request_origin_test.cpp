// A page of another origin (another port of the same host, another host, a
// sandboxed "null" page) cannot change anything with the browser's cookie;
// this server's own pages, its public address, apps with a bearer token and
// reads still can.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using testing::HttpAnswer;
using testing::MultipartForm;
using testing::ServerFixture;

const std::string PUBLIC_URL = "http://print.example:8080/";
const std::string REFUSED = R"({"error":"请求来源无效"})";

enum class Credential { admin_cookie, pair_cookie, bearer };

struct Case {
  std::string what;
  std::string method;
  std::string target;
  Credential credential;
  std::vector<std::string> origins;  // Origin headers, {} for none; "{port}" is the server's
  int status;
};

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
    testing::Headers headers{{"host", "127.0.0.1:" + port},
                             credential_header(server, c.credential)};
    for (const std::string& origin : c.origins) {
      headers.emplace_back("origin", fmt::format(fmt::runtime(origin), fmt::arg("port", port)));
    }
    std::string body;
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
  const std::string own = "127.0.0.1:" + std::to_string(server.port());
  const auto upload = [&](const std::string& origin) {
    return server.request("POST", "/api/upload",
                          {{"host", own},
                           {"origin", origin},
                           {"content-type", form.content_type()},
                           ServerFixture::admin_cookie(server.admin())},
                          form.body());
  };
  const HttpAnswer refused = upload("http://127.0.0.1:" + std::to_string(server.port() + 1));
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.body, REFUSED);
  const auto jobs = server.device_request("GET", "/api/jobs");
  EXPECT_EQ(jobs.body.find("a.pdf"), std::string::npos) << jobs.body;

  const HttpAnswer accepted = upload("http://" + own);
  EXPECT_EQ(accepted.status, 202) << accepted.body;
}

}  // namespace
}  // namespace orvane::hostile_test
