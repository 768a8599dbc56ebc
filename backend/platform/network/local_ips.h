// The machine's IPv4 addresses that a peer on the local network could reach:
// shown to the user (and put into the QR code) and written into the server's
// certificate.
#pragma once

#include <string>
#include <vector>

#include "backend/base/error.h"

struct ifaddrs;

namespace nivra::network {

// Dotted-decimal texts of the addresses of every interface that is up and is
// not a loopback interface, in the system's interface order and, within an
// interface, address order. Loopback addresses and IPv6 addresses are left
// out, except IPv4 addresses in IPv4-mapped IPv6 form, which are given as
// plain IPv4; link-local IPv4 addresses stay. No address at all is a success.
Result<std::vector<std::string>> GetLocalIPs();

// The selection of GetLocalIPs over an interface address list as
// getifaddrs(3) returns it.
std::vector<std::string> SelectLocalIPs(const ifaddrs* list);

}  // namespace nivra::network
