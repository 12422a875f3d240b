// Server addresses of pairing links, the link text and the browser
// pairing's redirect rule.
#include "auth/pairing_link.hpp"

#include <gtest/gtest.h>

namespace orvane::auth {
namespace {

// Both address tests share this row type. One string serves for either outcome, so a row that is
// refused where an address was expected fails with the refusal's message in the test output.
struct Case {
  const char* input;
  const char* expected;  // the address, or the failure's message
};

TEST(PairingLink, NormalisesServerAddressesToTheirOrigin) {
  const Case cases[] = {
      {" HTTPS://192.168.1.20:443/app/?x=1#top ", "https://192.168.1.20"},
      {"\u3000http://192.168.1.20:6176/\u3000", "http://192.168.1.20:6176"},
      {"HTTPS://192.168.1.20:443/path?q=1", "https://192.168.1.20"},
      {"http://[FE80::0001]:80", "http://[fe80::1]"},
      {"http://Bücher.Example:8080/x", "http://xn--bcher-kva.example:8080"},
      {"http://0x7f.1", "http://127.0.0.1"},
      {"https://print.example:443", "https://print.example"},
      {"", "Server 地址无效"},
      {"   ", "Server 地址无效"},
      {"192.168.1.20:6176", "Server 地址无效"},
      {"http://", "Server 地址无效"},
      {"http://[12345::]", "Server 地址无效"},
      {"http://\u00ad", "Server 地址无效"},
      {"ftp://files.example", "Server 地址必须使用 http 或 https"},
      {"mailto:a@b.example", "Server 地址必须使用 http 或 https"},
      {"localhost:6176", "Server 地址必须使用 http 或 https"},
      {"http://u@h.example", "Server 地址不能包含用户名或密码"},
      {"http://u:p@h.example", "Server 地址不能包含用户名或密码"},
      {"http://:p@h.example", "Server 地址不能包含用户名或密码"},
  };
  for (const auto& c : cases) {
    auto result = normalize_server_url(c.input);
    EXPECT_EQ(result ? *result : result.error().message(), c.expected) << c.input;
  }
}

// An unusable port is dropped, not refused: abc and 65536 leave the bare host, while +8080 and
// 08080 both read as 8080. A missing host or an unclosed bracket is refused.
TEST(PairingLink, AddressFromTheRequestHost) {
  const Case cases[] = {
      {"192.168.1.20:6176", "http://192.168.1.20:6176"},
      {"[fe80::1]:6176", "http://[fe80::1]:6176"},
      {"[fe80::1]", "http://[fe80::1]"},
      {"192.168.1.20:80", "http://192.168.1.20"},
      {"192.168.1.20:abc", "http://192.168.1.20"},
      {"192.168.1.20:+8080", "http://192.168.1.20:8080"},
      {"192.168.1.20:08080", "http://192.168.1.20:8080"},
      {"192.168.1.20:65536", "http://192.168.1.20"},
      {"Example.COM", "http://example.com"},
      {"u@h:1", "http://h:1"},
      {"[fe80::1", "Server 地址无效"},
      {"@", "Server 地址无效"},
      {"", "Server 地址无效"},
      {":6176", "Server 地址无效"},
  };
  for (const auto& c : cases) {
    auto result = server_url_from_host(c.input);
    EXPECT_EQ(result ? *result : result.error().message(), c.expected) << c.input;
  }
}

TEST(PairingLink, LinkText) {
  const std::string code = "AbCdEfGhIjKlMnOpQrStUvWxYz0123-_";
  // The address is percent-encoded as a query value, so ":" becomes %3A and "/" becomes %2F. The
  // code goes in unchanged, "-" and "_" included.
  EXPECT_EQ(pairing_link("http://192.168.1.20:6176", code),
            "orvane://pair?server=http%3A%2F%2F192.168.1.20%3A6176&invite=" + code);
  EXPECT_EQ(pairing_link("http://[fe80::1]", "x"),
            "orvane://pair?server=http%3A%2F%2F%5Bfe80%3A%3A1%5D&invite=x");
}

// Slashes at both ends are trimmed and a single leading one is put back, then the rest must match
// api/jobs/<uuid>/file exactly. That is why a path behind a host name falls back to /?paired=1. An
// accepted UUID keeps its spelling: upper case, braces or no hyphens.
TEST(PairingLink, RedirectAfterBrowserPairing) {
  const char* const job = "0b7e4f1c-2d3a-4c5b-8e9f-a0b1c2d3e4f5";
  // Held without a leading slash so that the rows can put none, one or several in front.
  const std::string path = std::string("api/jobs/") + job + "/file";
  struct Redirect {
    std::optional<std::string> next;
    std::string location;
  };
  const Redirect cases[] = {
      {std::nullopt, "/?paired=1"},
      {"/" + path, "/" + path},
      {path + "/", "/" + path},
      {"//" + path, "/" + path},
      {"///" + path + "///", "/" + path},
      {"/api/jobs/0B7E4F1C-2D3A-4C5B-8E9F-A0B1C2D3E4F5/file",
       "/api/jobs/0B7E4F1C-2D3A-4C5B-8E9F-A0B1C2D3E4F5/file"},
      {"/api/jobs/{0b7e4f1c-2d3a-4c5b-8e9f-a0b1c2d3e4f5}/file",
       "/api/jobs/{0b7e4f1c-2d3a-4c5b-8e9f-a0b1c2d3e4f5}/file"},
      {"/api/jobs/0b7e4f1c2d3a4c5b8e9fa0b1c2d3e4f5/file",
       "/api/jobs/0b7e4f1c2d3a4c5b8e9fa0b1c2d3e4f5/file"},
      {"", "/?paired=1"},
      {"/", "/?paired=1"},
      {"/api//jobs/" + std::string(job) + "/file", "/?paired=1"},
      {"/" + path + "?x=1", "/?paired=1"},
      {"/" + path + "#x", "/?paired=1"},
      {"/API/jobs/" + std::string(job) + "/file", "/?paired=1"},
      {"/api/jobs/123/file", "/?paired=1"},
      {"/api/jobs/" + std::string(job) + "/file/more", "/?paired=1"},
      {"/api/jobs/" + std::string(job), "/?paired=1"},
      {"https://evil.example/" + path, "/?paired=1"},
      {"//evil.example/api/jobs/" + std::string(job) + "/file", "/?paired=1"},
      {"\\\\evil.example/" + path, "/?paired=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pair_redirect_location(c.next), c.location) << c.next.value_or("(none)");
  }
}

}  // namespace
}  // namespace orvane::auth
