#include <gtest/gtest.h>

#include "api/system/status_urls.hpp"

namespace orvane::api {
namespace {

InterfaceAddress on(std::string name, std::array<std::uint8_t, 4> ip) {
  return InterfaceAddress{std::move(name), ip};
}

using Urls = std::vector<std::string>;

TEST(StatusUrls, ListsLanAddressesAfterThePublicUrlInByteOrder) {
  struct Case {
    const char* what;
    StatusUrlInputs inputs;
    Urls expected;
  };
  const Case cases[] = {
      {"one LAN address",
       {std::nullopt, "", 6176, {on("en0", {192, 168, 1, 20})}, "h:6176"},
       {"http://192.168.1.20:6176", "http://localhost:6176"}},
      {"no LAN address: the Host value keeps its port",
       {std::nullopt, "", 6176, {}, "10.1.2.3:6176"},
       {"http://10.1.2.3:6176", "http://localhost:6176"}},
      {"the Host fallback equal to the localhost entry is listed once",
       {std::nullopt, "", 6176, {}, "localhost:6176"},
       {"http://localhost:6176"}},
      {"Host without a port, with a user part, IPv6 literal",
       {std::nullopt, "", 6176, {on("lo", {127, 0, 0, 1})}, "user@[::1]:8080"},
       {"http://[::1]:8080", "http://localhost:6176"}},
      {"Host without a port",
       {std::nullopt, "", 6176, {}, "printer.lan"},
       {"http://localhost:6176", "http://printer.lan"}},
      {"stored public URL, slashes removed, first",
       {std::nullopt, "https://10.0.0.2:8443//", 6176, {on("en0", {10, 0, 0, 9})}, "h"},
       {"https://10.0.0.2:8443", "http://10.0.0.9:6176", "http://localhost:6176"}},
      {"a public URL equal to a LAN address is listed once, first",
       {std::nullopt,
        "http://192.168.1.20:6176",
        6176,
        {on("en0", {192, 168, 1, 20}), on("en1", {10, 0, 0, 1})},
        "h"},
       {"http://192.168.1.20:6176", "http://10.0.0.1:6176", "http://localhost:6176"}},
      {"the configured public URL wins over the stored one",
       {std::string("http://10.0.0.2"), "https://10.0.0.3", 6176, {}, "h:1"},
       {"http://10.0.0.2", "http://localhost:6176"}},
      {"tunnels, loopback and link-local are left out",
       {std::nullopt,
        "",
        80,
        {on("utun4", {10, 1, 0, 1}), on("tun0", {10, 1, 0, 2}), on("tap1", {10, 1, 0, 3}),
         on("wg0", {10, 1, 0, 4}), on("MyTailscaleLink", {100, 64, 0, 1}), on("lo", {127, 0, 0, 1}),
         on("en0", {169, 254, 10, 20}), on("Utun4", {10, 1, 0, 5}), on("eth0", {192, 168, 0, 2}),
         on("eth0", {172, 17, 0, 1})},
        "h:80"},
       {"http://10.1.0.5:80", "http://172.17.0.1:80", "http://192.168.0.2:80",
        "http://localhost:80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(status_urls(c.inputs), c.expected) << c.what;
}

}  // namespace
}  // namespace orvane::api
