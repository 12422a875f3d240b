#include <algorithm>

#include <gtest/gtest.h>

#include "common/network_interfaces.hpp"

namespace orvane {
namespace {

TEST(NetworkInterfaces, ListsTheLoopbackAddressWithItsInterface) {
  const auto listed = list_ipv4_interface_addresses();
  ASSERT_TRUE(listed.ok()) << listed.error().report();
  const bool loopback = std::any_of(listed->begin(), listed->end(), [](const auto& entry) {
    return entry.address_text() == "127.0.0.1" && !entry.interface_name.empty();
  });
  EXPECT_TRUE(loopback);
  EXPECT_EQ((InterfaceAddress{"en0", {192, 168, 1, 20}}).address_text(), "192.168.1.20");
}

}  // namespace
}  // namespace orvane
