// Pairing over loopback HTTP against the server program: invitations as
// links and QR codes (a few per credential in ten minutes), the exchange for a
// device token, the token at work, browser pairing, the administrator's device
// list, labels, switches and revocation, and a device's own report and
// unpairing.
#include <fstream>
#include <regex>
#include <thread>

#include "access_http.hpp"
#include "auth/invitation_quota.hpp"

namespace orvane::access_testing {
namespace {

const std::regex PAIRING_LINK(
    "^orvane://pair\\?server=([A-Za-z0-9%.*_-]+)&invite=([A-Za-z0-9_-]{32})$");

struct Link {
  std::string server;  // form-encoded
  std::string code;
};

Link parse_link(const std::string& link) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(link, m, PAIRING_LINK)) << link;
  if (m.size() != 3) return {};
  return {m[1], m[2]};
}

HttpAnswer exchange_code(const ServerFixture& server, const std::string& code,
                         const Json& device_name = nullptr) {
  Json body{{"code", code}};
  if (!device_name.is_null()) body["deviceName"] = device_name;
  return server.send_json("POST", "/api/invitations/exchange", body.dump());
}

// A new device through an invitation of the administrator; gives its token.
std::string pair_device(const ServerFixture& server, const std::string& admin,
                        const std::string& name) {
  auto invitation =
      server.send_json("POST", "/api/invitations", "null", {cookie("orvane_admin", admin)});
  EXPECT_EQ(invitation.status, 201) << invitation.body;
  auto answer = exchange_code(server, parse_link(json_of(invitation)["link"]).code, name);
  EXPECT_EQ(answer.status, 200) << answer.body;
  return json_of(answer)["token"];
}

std::string device_id_named(const ServerFixture& server, const std::string& name) {
  return store_text(server, "SELECT id FROM devices WHERE name = '" + name + "'");
}

class PairingHttp : public ::testing::Test {
 protected:
  ServerFixture server_{FIRST_START};
  std::string admin_ = set_up_admin(server_);
  Headers as_admin() const { return {cookie("orvane_admin", admin_)}; }
};

TEST_F(PairingHttp, InvitationExchangeTokenReportAndRevocation) {
  const std::string address = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(server_.port());
  auto invitation = server_.send_json("POST", "/api/invitations", "{}", as_admin());
  ASSERT_EQ(invitation.status, 201) << invitation.body;
  const Json made = json_of(invitation);
  EXPECT_EQ(made["expiresInSeconds"], 600);
  const Link link = parse_link(made["link"]);
  EXPECT_EQ(link.server, address);
  EXPECT_EQ(store_text(server_, "SELECT server_url FROM invitations"),
            "http://127.0.0.1:" + std::to_string(server_.port()));

  auto paired = exchange_code(server_, link.code, "  Pixel 8  ");
  ASSERT_EQ(paired.status, 200) << paired.body;
  const Json device = json_of(paired);
  EXPECT_EQ(device["serverUrl"], "http://127.0.0.1:" + std::to_string(server_.port()));
  const std::string token = device["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("^[A-Za-z0-9_-]{43}$")));
  EXPECT_EQ(
      store_text(server_, "SELECT name || '|' || system_name || '|' || token_hint FROM devices"),
      "Pixel 8|Pixel 8|" + token.substr(37));
  EXPECT_EQ(store_text(server_, "SELECT COUNT(*) FROM devices WHERE token_hash LIKE '%" + token +
                                    "%' OR token_hint = '" + token + "'"),
            "0");
  expect_error(exchange_code(server_, link.code), 410, "邀请链接无效、已使用或已过期");

  // The token works as a bearer credential: the device reports its name.
  auto report = server_.send_json("PATCH", "/api/device", R"({"systemName":"  Tablet A  "})",
                                  {bearer(token)});
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_EQ(json_of(report)["name"], "Tablet A");
  EXPECT_EQ(json_of(report)["systemName"], "Tablet A");
  EXPECT_EQ(json_of(report)["tokenHint"], token.substr(37));
  // The bearer token also admits to the operations open to any credential.
  EXPECT_EQ(server_.request("GET", "/api/pairing-link", {bearer(token)}).status, 200);

  auto list = server_.request("GET", "/api/admin/devices", as_admin());
  ASSERT_EQ(list.status, 200);
  const Json devices = json_of(list)["devices"];
  ASSERT_EQ(devices.size(), 1u);
  const std::string id = devices[0]["id"];
  EXPECT_TRUE(devices[0].contains("lastSeenAt"));

  auto revoked = server_.request("DELETE", "/api/admin/devices/" + id, as_admin());
  EXPECT_EQ(revoked.status, 204);
  EXPECT_EQ(revoked.body, "");
  expect_bare_401(
      server_.send_json("PATCH", "/api/device", R"({"systemName":"x"})", {bearer(token)}));
  expect_error(server_.request("DELETE", "/api/admin/devices/" + id, as_admin()), 404,
               "找不到有效配对设备");
  const Json after =
      json_of(server_.request("GET", "/api/admin/devices", as_admin()))["devices"][0];
  EXPECT_EQ(after["revokedBy"], "administrator");
  EXPECT_EQ(after["enabled"], false);
  EXPECT_TRUE(std::string(after["revokedAt"]).ends_with("Z"));
}

TEST_F(PairingHttp, ExchangeRefusalsAndRaces) {
  // Rules first: length, alphabet, names.
  for (const auto& code : {std::string(15, 'a'), std::string(129, 'a'),
                           std::string("abcdefghij klmnop"), std::string("abcdefghijklmnop+")}) {
    auto answer = exchange_code(server_, code);
    EXPECT_EQ(answer.status, 400) << code;
    EXPECT_FALSE(answer.header("content-type"));
  }
  EXPECT_EQ(exchange_code(server_, std::string(20, 'a'), "").status, 400);
  EXPECT_EQ(exchange_code(server_, std::string(20, 'a'), std::string(101, 'n')).status, 400);
  expect_error(exchange_code(server_, std::string(16, 'a')), 410, "邀请链接无效、已使用或已过期");

  // An expired invitation.
  auto old = server_.request("GET", "/api/pairing-link", as_admin());
  const Link expired = parse_link(json_of(old)["link"]);
  store_sql(server_, "UPDATE invitations SET expires_at = '2000-01-01T00:00:00+00:00'");
  expect_error(exchange_code(server_, expired.code), 410, "邀请链接无效、已使用或已过期");

  // Eight clients exchange one code at once: one device.
  auto shared = server_.request("GET", "/api/pairing-link", as_admin());
  const Link link = parse_link(json_of(shared)["link"]);
  std::atomic<int> won{0};
  std::atomic<int> gone{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      const auto answer = exchange_code(server_, link.code, "Racer");
      if (answer.status == 200) ++won;
      if (answer.status == 410 && answer.body == R"({"error":"邀请链接无效、已使用或已过期"})") {
        ++gone;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(gone.load(), 7);
  EXPECT_EQ(store_text(server_, "SELECT COUNT(*) FROM devices"), "1");

  // Placeholder names are never system names.
  auto placeholder = pair_device(server_, admin_, " Android 手机 ");
  EXPECT_EQ(store_text(server_, "SELECT system_name FROM devices WHERE name = 'Android 手机'"),
            "NULL");
}

TEST_F(PairingHttp, ServerAddressesOfLinks) {
  struct Case {
    std::string server_url;
    std::string expected;  // the link's server value, or the error
  };
  const Case cases[] = {
      {" HTTPS://192.168.1.20:443/path?q=1 ", "https%3A%2F%2F192.168.1.20"},
      {"http://[FE80::1]:6176", "http%3A%2F%2F%5Bfe80%3A%3A1%5D%3A6176"},
      {"http://Bücher.example", "http%3A%2F%2Fxn--bcher-kva.example"},
      {"", "Server 地址无效"},
      {"   ", "Server 地址无效"},
      {"http://[12345::]", "Server 地址无效"},
      {"http://exa mple.org", "Server 地址无效"},
      {"ftp://files.example", "Server 地址必须使用 http 或 https"},
      {"mailto:a@b.example", "Server 地址必须使用 http 或 https"},
      {"http://user:secret@h.example", "Server 地址不能包含用户名或密码"},
  };
  for (const auto& c : cases) {
    auto answer = server_.send_json("POST", "/api/invitations",
                                    Json{{"serverUrl", c.server_url}}.dump(), as_admin());
    if (answer.status == 201) {
      EXPECT_EQ(parse_link(json_of(answer)["link"]).server, c.expected) << c.server_url;
    } else {
      expect_error(answer, 400, c.expected);
    }
  }
  // The query form, an empty value included.
  expect_error(server_.request("GET", "/api/pairing-link?serverUrl=", as_admin()), 400,
               "Server 地址无效");
  expect_error(server_.request("GET", "/api/pairing-qr?serverUrl=ftp%3A%2F%2Fx", as_admin()), 400,
               "Server 地址必须使用 http 或 https");
  EXPECT_EQ(server_.request("GET", "/api/pairing-link?serverUrl=a&serverUrl=b", as_admin()).status,
            400);
  // Markup is a rule failure and creates nothing.
  const auto before = store_text(server_, "SELECT COUNT(*) FROM invitations");
  auto markup = server_.send_json("POST", "/api/invitations", R"({"serverUrl":"<b>http://x</b>"})",
                                  as_admin());
  EXPECT_EQ(markup.status, 400);
  EXPECT_NE(markup.body.find("xss detected"), std::string::npos) << markup.body;
  EXPECT_EQ(store_text(server_, "SELECT COUNT(*) FROM invitations"), before);
  // No credential: 401 and no invitation.
  expect_bare_401(server_.request("GET", "/api/pairing-qr"));
  EXPECT_EQ(store_text(server_, "SELECT COUNT(*) FROM invitations"), before);
}

TEST_F(PairingHttp, QrCodeCarriesANewInvitation) {
  std::string links[2];
  for (auto& link : links) {
    auto qr = server_.request("GET", "/api/pairing-qr?serverUrl=http%3A%2F%2F192.168.1.20%3A6176",
                              as_admin());
    ASSERT_EQ(qr.status, 200) << qr.body;
    EXPECT_EQ(qr.header("content-type"), "image/png");
    TempDir dir;
    const std::string file = dir.path() + "/qr.png";
    std::ofstream(file, std::ios::binary) << qr.body;
    ChildOptions options;
    options.args = {"--raw", "-q", file};
    auto decoded = run_child("/usr/bin/zbarimg", options);
    ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
    link = decoded.out.substr(0, decoded.out.find('\n'));
    EXPECT_EQ(parse_link(link).server, "http%3A%2F%2F192.168.1.20%3A6176");
  }
  EXPECT_NE(links[0], links[1]);
  // The code in the picture is a live invitation.
  EXPECT_EQ(exchange_code(server_, parse_link(links[1]).code).status, 200);
}

TEST_F(PairingHttp, ADeviceCannotTurnItselfIntoManyDevices) {
  // A paired device exchanges its own invitations for new device tokens as
  // fast as it can, by every operation that creates one.
  const std::string token = pair_device(server_, admin_, "Scripted");
  const Headers as_device{bearer(token)};
  const std::string refusal = "生成邀请过于频繁，请 10 分钟后再试";
  std::size_t created = 0;
  std::size_t exchanged = 0;
  std::string minted;  // the token of a device that the scripted one paired
  for (std::size_t i = 0; i < auth::INVITATIONS_PER_WINDOW + 3; ++i) {
    HttpAnswer answer;
    if (i % 3 == 2) {
      answer = server_.request("GET", "/api/pairing-qr", as_device);
    } else {
      answer = i % 3 == 0 ? server_.send_json("POST", "/api/invitations", "null", as_device)
                          : server_.request("GET", "/api/pairing-link", as_device);
    }
    if (answer.status == 400) {
      expect_error(answer, 400, refusal);
      break;
    }
    ASSERT_EQ(answer.status, i % 3 == 0 ? 201 : 200) << answer.body;
    ++created;
    if (i % 3 == 2) continue;  // a picture, its code not read here
    const auto made = exchange_code(server_, parse_link(json_of(answer)["link"]).code);
    ASSERT_EQ(made.status, 200) << made.body;
    minted = json_of(made)["token"];
    ++exchanged;
  }
  EXPECT_EQ(created, auth::INVITATIONS_PER_WINDOW);
  EXPECT_EQ(store_text(server_, "SELECT COUNT(*) FROM devices"), std::to_string(1 + exchanged));
  // Refused by every operation, and a refusal leaves no invitation behind.
  const auto live = store_text(server_, "SELECT COUNT(*) FROM invitations");
  expect_error(server_.request("GET", "/api/pairing-qr", as_device), 400, refusal);
  expect_error(server_.request("GET", "/api/pairing-link", {cookie("orvane_pair", token)}), 400,
               refusal);
  EXPECT_EQ(store_text(server_, "SELECT COUNT(*) FROM invitations"), live);
  // A device it paired shares its count instead of starting one of its own.
  expect_error(server_.request("GET", "/api/pairing-link", {bearer(minted)}), 400, refusal);

  // The count is the credential's: the administrator and the family's other
  // devices still invite.
  EXPECT_EQ(server_.request("GET", "/api/pairing-link", as_admin()).status, 200);
  const std::string other = pair_device(server_, admin_, "Tablet");
  EXPECT_EQ(server_.request("GET", "/api/pairing-link", {bearer(other)}).status, 200);
}

TEST_F(PairingHttp, BrowserPairingSetsTheCookieAndRedirectsOnlyHere) {
  const std::string token = pair_device(server_, admin_, "Laptop");
  const std::string job = "0b7e4f1c-2d3a-4c5b-8e9f-a0b1c2d3e4f5";
  const std::string expected_cookie =
      "orvane_pair=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=31536000";
  struct Case {
    std::string next_query;
    std::string location;
  };
  const Case cases[] = {
      {"", "/?paired=1"},
      {"&next=%2Fapi%2Fjobs%2F" + job + "%2Ffile", "/api/jobs/" + job + "/file"},
      {"&next=api/jobs/" + job + "/file/", "/api/jobs/" + job + "/file"},
      {"&next=//api/jobs/" + job + "/file", "/api/jobs/" + job + "/file"},
      {"&next=https%3A%2F%2Fevil.example%2Fapi%2Fjobs%2F" + job + "%2Ffile", "/?paired=1"},
      {"&next=//evil.example/api/jobs/" + job + "/file", "/?paired=1"},
      {"&next=/api/jobs/" + job + "/file%3Fx%3D1", "/?paired=1"},
      {"&next=/API/jobs/" + job + "/file", "/?paired=1"},
  };
  for (const auto& c : cases) {
    auto answer = server_.request("GET", "/pair?token=" + token + c.next_query);
    EXPECT_EQ(answer.status, 302) << c.next_query;
    EXPECT_EQ(answer.header("location"), c.location) << c.next_query;
    EXPECT_EQ(answer.header("set-cookie"), expected_cookie);
    EXPECT_EQ(answer.body, "");
  }
  // The cookie is a credential.
  EXPECT_EQ(server_.request("GET", "/api/pairing-link", {cookie("orvane_pair", token)}).status,
            200);

  // Unknown, disabled and revoked tokens: 403 in plain text, no cookie.
  const std::string id = device_id_named(server_, "Laptop");
  auto expect_refused = [&](const std::string& t) {
    auto answer = server_.request("GET", "/pair?token=" + t + "&next=/api/jobs/" + job + "/file");
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.header("content-type"), "text/plain");
    EXPECT_EQ(answer.body, "配对码无效");
    EXPECT_FALSE(answer.header("set-cookie"));
  };
  expect_refused("not-a-token");
  ASSERT_EQ(
      server_.send_json("PATCH", "/api/admin/devices/" + id, R"({"enabled":false})", as_admin())
          .status,
      200);
  expect_refused(token);
  expect_bare_401(server_.request("GET", "/api/pairing-link", {cookie("orvane_pair", token)}));
  ASSERT_EQ(
      server_.send_json("PATCH", "/api/admin/devices/" + id, R"({"enabled":true})", as_admin())
          .status,
      200);
  EXPECT_EQ(server_.request("GET", "/pair?token=" + token).status, 302);
  ASSERT_EQ(server_.request("DELETE", "/api/admin/devices/" + id, as_admin()).status, 204);
  expect_refused(token);
  // No token at all: the query is refused.
  EXPECT_EQ(server_.request("GET", "/pair").status, 400);
  // The token never reached the log.
  EXPECT_EQ(server_.log().find(token), std::string::npos);
}

TEST_F(PairingHttp, LabelsSelfReportAndUnpairing) {
  const std::string token = pair_device(server_, admin_, "Phone");
  const std::string id = device_id_named(server_, "Phone");
  auto patch = [&](const std::string& body) {
    return server_.send_json("PATCH", "/api/admin/devices/" + id, body, as_admin());
  };
  auto label = patch(R"({"remark":"\u3000Front desk  ","name":"ignored"})");
  ASSERT_EQ(label.status, 200) << label.body;
  EXPECT_EQ(json_of(label)["name"], "Front desk");
  EXPECT_EQ(json_of(label)["remark"], "Front desk");
  expect_error(patch(R"({"remark":"a\nb"})"), 400, "设备备注无效");
  EXPECT_EQ(patch(R"({"name":""})").status, 400);  // a rule: 1 to 100 characters
  expect_error(server_.send_json("PATCH", "/api/admin/devices/" + new_uuid_v4().to_string(),
                                 R"({"enabled":false})", as_admin()),
               404, "找不到配对设备");

  // A report keeps the administrator's label as the name.
  auto report = server_.send_json("PATCH", "/api/device", R"(["Pixel 9"])", {bearer(token)});
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_EQ(json_of(report)["name"], "Front desk");
  EXPECT_EQ(json_of(report)["systemName"], "Pixel 9");
  auto cleared = patch(R"({"remark":""})");
  EXPECT_EQ(json_of(cleared)["name"], "Pixel 9");
  EXPECT_FALSE(json_of(cleared).contains("remark"));
  expect_error(
      server_.send_json("PATCH", "/api/device", R"({"systemName":"   "})", {bearer(token)}), 400,
      "设备系统名称无效");
  // Only the bearer token counts for the device's own operations.
  expect_bare_401(server_.send_json("PATCH", "/api/device", R"({"systemName":"x"})",
                                    {cookie("orvane_pair", token)}));
  expect_bare_401(server_.request("DELETE", "/api/device", {cookie("orvane_admin", admin_)}));
  // Device administration is the administrator's alone.
  expect_bare_401(server_.request("GET", "/api/admin/devices", {bearer(token)}));
  expect_bare_401(server_.request("GET", "/api/admin/devices", {cookie("orvane_pair", token)}));

  auto unpaired = server_.request("DELETE", "/api/device", {bearer(token)});
  EXPECT_EQ(unpaired.status, 204);
  expect_bare_401(server_.request("DELETE", "/api/device", {bearer(token)}));
  EXPECT_EQ(store_text(server_, "SELECT revoked_by || '|' || enabled FROM devices"), "device|0");
  expect_error(patch(R"({"enabled":true})"), 404, "找不到配对设备");
}

}  // namespace
}  // namespace orvane::access_testing
