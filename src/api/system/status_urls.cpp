/*
 * Builds the list of addresses that the server status offers to clients. It collects candidates
 * from the configured or stored public URL, localhost and the network interfaces, falling back on
 * the request's Host value. The list is then sorted and stripped of duplicates, and the public URL
 * is moved back to the front.
 */
#include "api/system/status_urls.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace orvane::api {
namespace {

// Tunnels and VPN links: their addresses are no way into the local network.
constexpr std::string_view TUNNEL_PREFIXES[] = {"utun", "tun", "tap", "wg"};

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

bool is_reachable_interface_address(const InterfaceAddress& address) {
  if (address.ipv4[0] == 127) return false;
  if (address.ipv4[0] == 169 && address.ipv4[1] == 254) return false;
  const std::string& name = address.interface_name;
  for (const auto prefix : TUNNEL_PREFIXES) {
    // The prefix match respects case, unlike the search below, which lowercases the name first.
    if (name.starts_with(prefix)) return false;
  }
  return ascii_lowercase(name).find("tailscale") == std::string::npos;
}

std::string host_without_user(std::string_view host) {
  // Cuts at the last "@", so "a@b@h:1" gives "h:1".
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.ends_with(':')) host.remove_suffix(1);
  return std::string(host);
}

std::vector<std::string> status_urls(const StatusUrlInputs& inputs) {
  std::optional<std::string> public_url;
  // The configured URL wins over the stored one whenever it is present.
  if (inputs.configured_public_url) {
    public_url = without_trailing_slashes(*inputs.configured_public_url);
  } else if (!inputs.stored_public_url.empty()) {
    public_url = without_trailing_slashes(inputs.stored_public_url);
  }

  std::vector<std::string> urls;
  if (public_url) urls.push_back(*public_url);
  const std::string port = std::to_string(inputs.port);
  urls.push_back("http://localhost:" + port);
  for (const auto& address : inputs.interfaces) {
    if (is_reachable_interface_address(address)) {
      urls.push_back("http://" + address.address_text() + ":" + port);
    }
  }
  // Only the localhost entry: the address the client used is the best guess,
  // with its port (without it the entry would point at port 80).
  if (urls.size() == 1) urls.push_back("http://" + host_without_user(inputs.host));

  // unique drops only neighbouring duplicates, so the list has to be sorted first.
  std::stable_sort(urls.begin(), urls.end());
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  if (public_url) {
    const auto found = std::find(urls.begin(), urls.end(), *public_url);
    // Moves the public URL to the front and shifts the entries before it by one place, keeping
    // their order: with c public, a, b, c, d becomes c, a, b, d.
    if (found != urls.end()) std::rotate(urls.begin(), found, found + 1);
  }
  return urls;
}

}  // namespace orvane::api
