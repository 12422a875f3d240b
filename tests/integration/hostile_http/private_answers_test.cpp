// Answers that need or hand out a credential are for their caller alone: no
// cache on the way may keep them. Open answers keep their own rules.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sample_documents.hpp"
#include "support/server_fixture.hpp"

namespace orvane::hostile_test {
namespace {

using testing::HttpAnswer;
using testing::MultipartForm;
using testing::ServerFixture;

struct Case {
  std::string what;
  std::string method;
  std::string target;  // "{job}" stands for a job's id
  bool as_admin;       // the administrator's cookie, else the device's bearer token
  int status;
  std::optional<std::string> cache_control;  // none: no Cache-Control at all
};

TEST(PrivateAnswers, AnswersForOneCallerAreNotStored) {
  ServerFixture server({.with_cups = true});
  MultipartForm form;
  form.file("files", "a.pdf", testing::make_pdf());
  const HttpAnswer uploaded = server.post_form("/api/upload", form);
  ASSERT_EQ(uploaded.status, 202) << uploaded.body;
  const std::string job = nlohmann::json::parse(uploaded.body)["jobs"][0]["id"].get<std::string>();
  EXPECT_EQ(uploaded.header("cache-control"), "no-store");

  const std::vector<Case> cases = {
      {"the job list", "GET", "/api/jobs", false, 200, "no-store"},
      {"one job", "GET", "/api/jobs/{job}", false, 200, "no-store"},
      {"a job's file", "GET", "/api/jobs/{job}/file", false, 200, "no-store"},
      {"the pairing QR code", "GET", "/api/pairing-qr", false, 200, "no-store"},
      {"the device list", "GET", "/api/admin/devices", true, 200, "no-store"},
      {"the administrator", "GET", "/api/admin/me", true, 200, "no-store"},
      {"a job of another id", "GET", "/api/jobs/00000000-0000-4000-8000-000000000000", false, 404,
       "no-store"},
      {"the health check", "GET", "/healthz", false, 200, std::nullopt},
      {"the setup status", "GET", "/api/setup/status", false, 200, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string target = c.target;
    if (const auto at = target.find("{job}"); at != std::string::npos) {
      target.replace(at, 5, job);
    }
    const auto credential = c.as_admin ? ServerFixture::admin_cookie(server.admin())
                                       : ServerFixture::bearer(server.device());
    const HttpAnswer answer = server.request(c.method, target, {credential});
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(answer.header("cache-control"), c.cache_control) << c.what;
  }

  // A refused login hands out nothing, yet its kind of answer may carry a session.
  const HttpAnswer login =
      server.request("POST", "/api/admin/session", {{"content-type", "application/json"}},
                     R"({"username":"admin","password":"wrong"})");
  EXPECT_EQ(login.header("cache-control"), "no-store") << login.status << " " << login.body;
}

}  // namespace
}  // namespace orvane::hostile_test
