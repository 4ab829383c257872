#include "usb_check/usb_check.hpp"

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "text/utf8_lossy.hpp"

namespace halvane_app::usb_check {
namespace {

constexpr std::string_view kBoxNetwork = "192.168.100";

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

}  // namespace

UsbCheckResult read_ipconfig_listing(std::string_view standard_output) {
  // The listing comes in the console's code page, which may not be UTF-8; the network searched
  // for is plain ASCII, which survives the replacement of everything else.
  const std::string text = halvane::text::decode_utf8_lossy(standard_output);
  if (any_line_mentions(text, kBoxNetwork)) {
    // Fixed texts: the listing is only searched, never read for the adapter's name or address.
    return UsbCheckResult{platform_name(), true, "usb0/RNDIS", "192.168.100.x", std::nullopt};
  }
  return UsbCheckResult{
      platform_name(), false, std::nullopt, std::nullopt,
      "No interface with gateway 192.168.100.1 found. Check USB cable and RNDIS driver."};
}

halvane::Result<UsbCheckResult, std::string> check_rndis_interface() {
  auto ran = halvane::platform::run_process("ipconfig", {});
  if (!ran) return halvane::fail("Failed to run ipconfig: " + ran.error());
  return read_ipconfig_listing(ran->standard_output);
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
