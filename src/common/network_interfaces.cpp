/*
 * Walks the linked list that getifaddrs allocates, copies each IPv4 entry into an object of its
 * own and then frees the list, so the result holds no pointers into it.
 */
#include "common/network_interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace orvane {

std::string InterfaceAddress::address_text() const {
  return fmt::format("{}.{}.{}.{}", ipv4[0], ipv4[1], ipv4[2], ipv4[3]);
}

Result<std::vector<InterfaceAddress>> list_ipv4_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Error(os_error_text(errno));
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may be listed without an address, so the null test must precede the family
    // test.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    InterfaceAddress item;
    item.interface_name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    std::memcpy(item.ipv4.data(), &address.sin_addr.s_addr, 4);  // network order: a.b.c.d
    found.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace orvane
