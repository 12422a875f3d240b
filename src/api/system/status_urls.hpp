// The addresses under which the server status says the service is reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/network_interfaces.hpp"

namespace orvane::api {

struct StatusUrlInputs {
  std::optional<std::string> configured_public_url;  // from the environment
  std::string stored_public_url;                     // from the settings; "" for none
  std::uint16_t port = 0;                            // the listen port
  std::vector<InterfaceAddress> interfaces;          // empty when the listing failed
  std::string host;                                  // the request's Host header
};

// The public URL first (trailing "/" removed) when one is set, then every
// other address once, in ascending byte order: "http://localhost:PORT" and
// "http://A.B.C.D:PORT" for each IPv4 address that is not loopback or
// link-local, on an interface whose name neither starts with "utun", "tun",
// "tap" or "wg" nor holds "tailscale" in any letter case. When no public URL
// and no such address is found, "http://" and the Host header's host and port
// (user part dropped) stand in for them.
std::vector<std::string> status_urls(const StatusUrlInputs& inputs);

// Whether the interface's addresses are offered to clients.
bool is_reachable_interface_address(const InterfaceAddress& address);

// The Host value without a user part ("user@h:1" gives "h:1"); a port left
// empty drops its colon.
std::string host_without_user(std::string_view host);

}  // namespace orvane::api
