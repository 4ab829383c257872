/*
 * On Windows, locates ipconfig.exe, runs it with no arguments and reads its standard output.
 * Failing either to locate it or to run it gives the one "Failed to run ipconfig" prefix.
 */
#include "platform/process.hpp"
#include "platform/system_tools.hpp"
#include "usb_check/usb_check.hpp"

namespace halvane_app::usb_check {

halvane::Result<UsbCheckResult, std::string> check_rndis_interface() {
  auto ipconfig = halvane::platform::system_tool_path("ipconfig.exe");
  if (!ipconfig) return halvane::fail("Failed to run ipconfig: " + ipconfig.error());
  auto ran = halvane::platform::run_process(*ipconfig, {});
  if (!ran) return halvane::fail("Failed to run ipconfig: " + ran.error());
  return read_ipconfig_listing(ran->standard_output);
}

}  // namespace halvane_app::usb_check
