#include "usb_check/usb_check.hpp"

#include <nlohmann/json.hpp>

#include "text/utf8_lossy.hpp"

namespace halvane_app::usb_check {
namespace {

namespace platform = halvane::platform;

constexpr std::string_view kBoxNetworkText = "192.168.100";
constexpr platform::Ipv4Address kBoxNetwork{{192, 168, 100, 0}};
constexpr int kBoxNetworkPrefix = 24;

constexpr const char* platform_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

bool any_line_mentions(std::string_view text, std::string_view needle) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(needle) != std::string_view::npos) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// Fixed texts: the system is only asked whether the network is there, never for the
// interface's name or address.
UsbCheckResult answer(bool found) {
  if (found)
    return UsbCheckResult{platform_name(), true, "usb0/RNDIS", "192.168.100.x", std::nullopt};
  return UsbCheckResult{
      platform_name(), false, std::nullopt, std::nullopt,
      "No interface with gateway 192.168.100.1 found. Check USB cable and RNDIS driver."};
}

}  // namespace

UsbCheckResult read_interface_list(const std::vector<platform::InterfaceAddress>& addresses,
                                   const std::vector<platform::Ipv4Address>& gateways) {
  for (const platform::InterfaceAddress& held : addresses) {
    if (held.up && held.address.in_network(kBoxNetwork, kBoxNetworkPrefix)) return answer(true);
  }
  // Any gateway of the network, as a gateway line of the ipconfig listing would mention it.
  for (const platform::Ipv4Address& gateway : gateways) {
    if (gateway.in_network(kBoxNetwork, kBoxNetworkPrefix)) return answer(true);
  }
  return answer(false);
}

halvane::Result<UsbCheckResult, std::string> check_lists(
    const halvane::Result<std::vector<platform::InterfaceAddress>, std::string>& addresses,
    const GatewayReader& read_gateways) {
  if (!addresses) return halvane::fail("Failed to read network interfaces: " + addresses.error());
  if (UsbCheckResult found = read_interface_list(*addresses, {}); found.interface_found) {
    return found;
  }
  auto gateways = read_gateways();
  if (!gateways) return halvane::fail("Failed to read network interfaces: " + gateways.error());
  return read_interface_list(*addresses, *gateways);
}

UsbCheckResult read_ipconfig_listing(std::string_view standard_output) {
  // The listing comes in the console's code page, which may not be UTF-8; the network searched
  // for is plain ASCII, which survives the replacement of everything else.
  const std::string text = halvane::text::decode_utf8_lossy(standard_output);
  return answer(any_line_mentions(text, kBoxNetworkText));
}

std::string usb_check_reply(const UsbCheckResult& result) {
  auto optional_text = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
    if (!text) return nullptr;
    return *text;
  };
  nlohmann::ordered_json reply;
  reply["platform"] = result.platform;
  reply["interface_found"] = result.interface_found;
  reply["interface_name"] = optional_text(result.interface_name);
  reply["ip_address"] = optional_text(result.ip_address);
  reply["error"] = optional_text(result.error);
  // Invalid UTF-8 can't come from the check's fixed texts; replace rather than throw anyway.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace halvane_app::usb_check
