/*
 * Picks the machine's IPv4 addresses in two passes over the list from getifaddrs: the first
 * settles the order of the interface names, the second gathers the addresses under each name.
 * GetLocalIPs fetches and frees that list around the call to SelectLocalIPs, which only reads it,
 * so a hand-made list works as well.
 */
#include "backend/platform/network/local_ips.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "backend/base/scope_guard.h"

namespace nivra::network {
namespace {

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// The IPv4 address an entry carries, directly or in IPv4-mapped IPv6 form.
std::optional<in_addr> IPv4Of(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
    in_addr v4{};
    std::memcpy(&v4.s_addr, v6.s6_addr + 12, 4);
    return v4;
  }
  return std::nullopt;
}

bool Usable(const ifaddrs& entry) {
  return (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_LOOPBACK) == 0;
}

}  // namespace

std::vector<std::string> SelectLocalIPs(const ifaddrs* list) {
  // getifaddrs lists entries by address family, not by interface; an
  // interface's place is where its name first appears (its link entry, in
  // interface index order on Linux).
  std::vector<std::string_view> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || !Usable(*entry)) continue;
    std::string_view name(entry->ifa_name);
    if (std::find(interfaces.begin(), interfaces.end(), name) == interfaces.end()) {
      interfaces.push_back(name);
    }
  }

  std::vector<std::string> texts;
  for (std::string_view name : interfaces) {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_name == nullptr || name != entry->ifa_name || !Usable(*entry)) continue;
      auto address = IPv4Of(entry->ifa_addr);
      // Usable looks only at interface flags, so a 127.x address on an ordinary interface has to
      // be caught here.
      if (!address || IsLoopback(*address)) continue;
      std::array<char, INET_ADDRSTRLEN> text{};
      if (::inet_ntop(AF_INET, &*address, text.data(), text.size()) == nullptr) continue;
      texts.emplace_back(text.data());
    }
  }
  return texts;
}

Result<std::vector<std::string>> GetLocalIPs() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Fail(SystemError("getifaddrs", errno));
  // Set up only after getifaddrs succeeds, since a failure leaves no list to free. The result
  // holds its own strings and outlives the list.
  ScopeGuard release([&] { ::freeifaddrs(list); });
  return SelectLocalIPs(list);
}

}  // namespace nivra::network
