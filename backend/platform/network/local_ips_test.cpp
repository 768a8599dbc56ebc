/*
 * Checks the address selection against hand-made interface lists and then runs GetLocalIPs once on
 * the real machine. AddressList builds such a list through chained calls: each call appends one
 * entry, links it to the one before and keeps the socket address it points to. The list must
 * therefore outlive every use of Head().
 */
#include "backend/platform/network/local_ips.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace nivra::network {
namespace {

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// An interface address list laid out the way getifaddrs(3) returns one.
class AddressList {
 public:
  // A link entry has a null address here, so the selection must accept one while still taking the
  // interface's place from it.
  AddressList& Link(const char* name, unsigned flags) { return Add(name, flags, nullptr); }

  AddressList& V4(const char* name, unsigned flags, const char* text) {
    // sockaddr_storage is large and aligned enough for either family, which lets IPv4 and IPv6
    // entries share one deque. It starts out zeroed.
    sockaddr_storage& storage = addresses_.emplace_back();
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, text, &address->sin_addr), 1) << text;
    return Add(name, flags, reinterpret_cast<sockaddr*>(address));
  }

  AddressList& V6(const char* name, unsigned flags, const char* text) {
    sockaddr_storage& storage = addresses_.emplace_back();
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &address->sin6_addr), 1) << text;
    return Add(name, flags, reinterpret_cast<sockaddr*>(address));
  }

  const ifaddrs* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  AddressList& Add(const char* name, unsigned flags, sockaddr* address) {
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char*>(name);
    entry.ifa_flags = flags;
    entry.ifa_addr = address;
    // The new entry's ifa_next is null from value-initialisation, so it ends the list until the
    // next Add links past it.
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    return *this;
  }

  // Deques keep their elements in place as they grow.
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_storage> addresses_;
};

TEST(LocalIPsTest, SelectsUsableIPv4AddressesInInterfaceThenAddressOrder) {
  AddressList list;
  // Link entries first, then IPv4, then IPv6, as Linux lists them.
  list.Link("lo", kUp | IFF_LOOPBACK)
      .Link("eth0", kUp)
      .Link("wlan0", kUp)
      .Link("eth1", IFF_BROADCAST)  // down
      .V4("lo", kUp | IFF_LOOPBACK, "127.0.0.1")
      .V4("wlan0", kUp, "10.0.0.7")
      .V4("eth0", kUp, "192.168.1.20")
      .V4("eth1", IFF_BROADCAST, "172.16.0.1")
      .V4("eth0", kUp, "169.254.10.1")  // link-local stays
      .V4("wlan0", kUp, "127.0.1.1")    // a loopback address on a real interface
      .V6("lo", kUp | IFF_LOOPBACK, "::1")
      .V6("eth0", kUp, "fe80::1")
      .V6("eth0", kUp, "2001:db8::5")
      .V6("wlan0", kUp, "::ffff:192.168.7.9")  // IPv4-mapped
      .V6("wlan0", kUp, "::ffff:127.0.0.5")    // IPv4-mapped loopback
      .V6("eth0", kUp, "::1");

  EXPECT_EQ(SelectLocalIPs(list.Head()),
            (std::vector<std::string>{"192.168.1.20", "169.254.10.1", "10.0.0.7", "192.168.7.9"}));
}

TEST(LocalIPsTest, OnlyLoopbackOrNothingGivesAnEmptyList) {
  AddressList loopbackOnly;
  loopbackOnly.Link("lo", kUp | IFF_LOOPBACK).V4("lo", kUp | IFF_LOOPBACK, "127.0.0.1");
  EXPECT_TRUE(SelectLocalIPs(loopbackOnly.Head()).empty());
  EXPECT_TRUE(SelectLocalIPs(nullptr).empty());
  // An interface that is up but has only a link entry gets a place in the order and contributes no
  // text.
  AddressList noAddresses;
  noAddresses.Link("eth0", kUp);
  EXPECT_TRUE(SelectLocalIPs(noAddresses.Head()).empty());
}

TEST(LocalIPsTest, ThisMachineGivesParseableNonLoopbackIPv4Texts) {
  auto ips = GetLocalIPs();
  ASSERT_TRUE(ips) << ips.error().Text();
  // The addresses depend on the host, so only their form is checked; a machine with none passes
  // without entering the loop.
  for (const auto& text : *ips) {
    in_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET, text.c_str(), &address), 1) << text;
    EXPECT_NE(ntohl(address.s_addr) >> 24, 127u) << text;
  }
}

}  // namespace
}  // namespace nivra::network
