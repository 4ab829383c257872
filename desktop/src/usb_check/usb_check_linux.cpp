/*
 * On Linux, hands the interface list and a reader for the route list to check_lists, which calls
 * the reader only when no address matched.
 */
#include "platform/network_interfaces.hpp"
#include "usb_check/usb_check.hpp"

namespace halvane_app::usb_check {

halvane::Result<UsbCheckResult, std::string> check_rndis_interface() {
  return check_lists(halvane::platform::ipv4_interface_addresses(),
                     [] { return halvane::platform::ipv4_route_gateways(); });
}

}  // namespace halvane_app::usb_check
