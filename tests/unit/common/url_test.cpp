// The URL reader: origins of what parses, refusals of what does not, hosts in
// all their forms, and the form-urlencoded writer.
#include "common/url.hpp"

#include <gtest/gtest.h>

#include "common/url_host.hpp"

namespace orvane {
namespace {

struct OriginCase {
  const char* input;
  const char* origin;
};

TEST(Url, OriginsOfAddressesThatParse) {
  const OriginCase cases[] = {
      {" HTTPS://192.168.1.20:443/app/?x=1#top ", "https://192.168.1.20"},
      {"http://192.168.1.20:6176/", "http://192.168.1.20:6176"},
      {"http://[FE80::0001]:80", "http://[fe80::1]"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"http://[1:0:0:2::3:0]", "http://[1::2:0:0:3:0]"},
      {"http://[1::]", "http://[1::]"},
      {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]"},
      {"http://0x7f.1", "http://127.0.0.1"},
      {"http://0300.0250.1.1", "http://192.168.1.1"},
      {"http://4294967295", "http://255.255.255.255"},
      {"http://1.2.3.4.", "http://1.2.3.4"},
      {"http://0x", "http://0.0.0.0"},
      {"http://Bücher.example", "http://xn--bcher-kva.example"},
      {"http://xn--bcher-kva.example", "http://xn--bcher-kva.example"},
      {"http://EXAMPLE.com.", "http://example.com."},
      {"http://ex%41mple.org", "http://example.org"},
      {"http://a-.b", "http://a-.b"},  // hyphens are not checked
      {"http:\\\\example.org\\x", "http://example.org"},
      {"http:example.org", "http://example.org"},
      {"https:////example.org", "https://example.org"},
      {"http://ex\tam\nple.org", "http://example.org"},
      {"http://example.com:0080/", "http://example.com"},
      {"http://example.com:/", "http://example.com"},
      {"http://h:65535", "http://h:65535"},
      {"wss://h:443", "wss://h"},
      {"ftp://files.example:21", "ftp://files.example"},
      {"http://:@h", "http://h"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error().message();
    EXPECT_EQ(serialize_origin(*url), c.origin) << c.input;
  }
}

TEST(Url, RefusesWhatTheStandardRefuses) {
  const char* cases[] = {
      "",
      "   ",
      "192.168.1.20:6176",
      "//example.org",
      "http:",
      "http://",
      "http://:80",
      "http://u@",
      "http://[12345::]",
      "http://[1:2:3:4:5:6:7:8:9]",
      "http://[:::]",
      "http://[1::2::3]",
      "http://[::1.2.3]",
      "http://[::1.2.3.04]",
      "http://[fe80::1",
      "http://[]",
      "http://\u00ad",
      "http://a\u200db",  // a joiner where the rules allow none
      "http://1.2.3.999",
      "http://1.2.3.4.5",
      "http://0x100000000",
      "http://09",
      "http://a.b:99999",
      "http://a.b:8o",
      "http://exa mple.org",
      "http://a<b",
      "http://a%25b",
      "http://a%00b",
      "http://xn--a.example",
      "ftp://[::1",
      "foo://exa[mple",
  };
  for (const char* input : cases) {
    EXPECT_FALSE(parse_url(input)) << input;
  }
}

TEST(Url, SchemesHostsAndCredentials) {
  auto mailto = parse_url("mailto:a@b.example");
  ASSERT_TRUE(mailto);
  EXPECT_EQ(mailto->scheme, "mailto");
  EXPECT_FALSE(mailto->host);
  EXPECT_EQ(serialize_origin(*mailto), "null");

  auto bare = parse_url("localhost:6176");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->scheme, "localhost");
  EXPECT_FALSE(bare->host);

  auto file = parse_url("file://LOCALHOST/tmp");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(serialize_origin(*file), "null");

  auto opaque = parse_url("foo://Ex%41mple:12/x");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host, "Ex%41mple");
  EXPECT_EQ(opaque->port, 12);

  struct Credentials {
    const char* input;
    const char* username;
    const char* password;
  };
  const Credentials credentials[] = {
      {"http://u@h", "u", ""}, {"http://u:p@h", "u", "p"},    {"http://:p@h", "", "p"},
      {"http://@h", "", ""},   {"http://a@b@c", "a%40b", ""}, {"http://u:p:q@h", "u", "p%3Aq"},
  };
  for (const auto& c : credentials) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->username, c.username) << c.input;
    EXPECT_EQ(url->password, c.password) << c.input;
  }
  EXPECT_EQ(parse_url("http://a@b@c")->host, "c");
}

TEST(Url, Ipv6SerialisationCompressesTheFirstLongestZeroRun) {
  using url_detail::serialize_ipv6;
  EXPECT_EQ(serialize_ipv6({0, 0, 0, 0, 0, 0, 0, 0}), "::");
  EXPECT_EQ(serialize_ipv6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3");
  EXPECT_EQ(serialize_ipv6({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0");
  EXPECT_EQ(serialize_ipv6({0xabcd, 0, 0, 0, 0, 0, 0, 0}), "abcd::");
}

TEST(Url, FormUrlencodeKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(form_urlencode("http://192.168.1.20:6176"), "http%3A%2F%2F192.168.1.20%3A6176");
  EXPECT_EQ(form_urlencode("http://[fe80::1]"), "http%3A%2F%2F%5Bfe80%3A%3A1%5D");
  EXPECT_EQ(form_urlencode("a b*-._~+/"), "a+b*-._%7E%2B%2F");
  EXPECT_EQ(form_urlencode("中"), "%E4%B8%AD");
  EXPECT_EQ(form_urlencode(""), "");
}

}  // namespace
}  // namespace orvane
