// The IPv4 addresses of the machine's network interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace orvane {

struct InterfaceAddress {
  std::string interface_name;
  std::array<std::uint8_t, 4> ipv4{};

  // Dotted decimal, "192.168.1.20".
  std::string address_text() const;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// One entry per interface and IPv4 address, in the system's order, whatever
// the interface's state (IPv6 addresses are left out). The system's error
// when the listing fails.
Result<std::vector<InterfaceAddress>> list_ipv4_interface_addresses();

}  // namespace orvane
