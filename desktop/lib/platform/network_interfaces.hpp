// The system's own list of network interfaces and routes, as far as IPv4 goes.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/ipv4.hpp"

namespace halvane::platform {

struct InterfaceAddress {
  std::string interface_name;
  Ipv4Address address;
  int prefix_length = 0;
  // Whether the interface is up and has its link (a cable, a peer): it can carry traffic.
  bool up = false;

  bool operator==(const InterfaceAddress&) const = default;
};

// Every IPv4 address that an interface holds, whether the interface is up or not. Fails with the
// system's error text.
halvane::Result<std::vector<InterfaceAddress>, std::string> ipv4_interface_addresses();

// The gateway of every IPv4 route that has one, in every routing table (several paths of one
// route each count), leaving out those whose interface has lost its link. Fails with the system's
// error text.
halvane::Result<std::vector<Ipv4Address>, std::string> ipv4_route_gateways();

}  // namespace halvane::platform
