// Does the system see the box's network? The box shows up over USB as a network interface in
// 192.168.100.0/24 whose gateway is the box, 192.168.100.1. On Linux the check reads the
// system's interface and route lists; on Windows it looks for that network in the `ipconfig`
// listing, which names no interface without its link and mentions the network in an address or a
// gateway line alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/network_interfaces.hpp"

namespace halvane_app::usb_check {

struct UsbCheckResult {
  // The system the program runs on, as the page names it: "windows", "macos" or "linux". The
  // page picks its help text by it.
  std::string platform;
  bool interface_found = false;
  std::optional<std::string> interface_name;
  std::optional<std::string> ip_address;
  std::optional<std::string> error;

  bool operator==(const UsbCheckResult&) const = default;
};

// Linux: reads the interface list, then the route list unless an address answered already; fails
// only when a list that was needed can't be read, with "Failed to read network interfaces:
// <system error text>".
// Windows: runs `ipconfig` without arguments, waits for it and reads its standard output (its
// exit status and error stream don't count); fails only when it can't be run, with
// "Failed to run ipconfig: <system error text>".
halvane::Result<UsbCheckResult, std::string> check_rndis_interface();

// The answer for these lists: found when an interface that is up with its link holds an address
// in 192.168.100.0/24, or a route goes through a gateway in that network.
UsbCheckResult read_interface_list(
    const std::vector<halvane::platform::InterfaceAddress>& addresses,
    const std::vector<halvane::platform::Ipv4Address>& gateways);

using GatewayReader =
    std::function<halvane::Result<std::vector<halvane::platform::Ipv4Address>, std::string>()>;

// The answer for a read interface list, or its failure's text: `read_gateways` is called only
// when no address answers found, so a route list that can't be read fails the check only then.
halvane::Result<UsbCheckResult, std::string> check_lists(
    const halvane::Result<std::vector<halvane::platform::InterfaceAddress>, std::string>& addresses,
    const GatewayReader& read_gateways);

// The answer for an `ipconfig` listing: found when any line mentions "192.168.100".
UsbCheckResult read_ipconfig_listing(std::string_view standard_output);

// The result as compact JSON, its keys in field order, absent texts as null.
std::string usb_check_reply(const UsbCheckResult& result);

}  // namespace halvane_app::usb_check
