#include "platform/network_interfaces.hpp"
#include "usb_check/usb_check.hpp"

namespace halvane_app::usb_check {

halvane::Result<UsbCheckResult, std::string> check_rndis_interface() {
  auto addresses = halvane::platform::ipv4_interface_addresses();
  if (!addresses) return halvane::fail("Failed to read network interfaces: " + addresses.error());
  auto gateways = halvane::platform::ipv4_route_gateways();
  if (!gateways) return halvane::fail("Failed to read network interfaces: " + gateways.error());
  return read_interface_list(*addresses, *gateways);
}

}  // namespace halvane_app::usb_check
