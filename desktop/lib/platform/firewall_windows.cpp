// Windows Firewall through `netsh`, taken from the system folder: an allow rule for the one
// address and a block rule for every other. Both are named, so a later run finds and deletes them.
#include "platform/elevation.hpp"
#include "platform/firewall.hpp"
#include "platform/firewall_netsh.hpp"
#include "platform/process.hpp"
#include "platform/system_tools.hpp"

namespace halvane::platform {
namespace {

halvane::Result<ProcessOutput, std::string> run_netsh(const netsh::Arguments& arguments) {
  auto netsh = system_tool_path("netsh.exe");
  if (!netsh) return halvane::fail(std::move(netsh).error());
  return run_process(*netsh, arguments);
}

}  // namespace

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  return netsh::confine(allowed, process_is_elevated(), run_netsh);
}

halvane::Result<void, std::string> lift_outgoing_confinement() {
  return netsh::lift(process_is_elevated(), run_netsh);
}

halvane::Result<bool, std::string> outgoing_confinement_in_place(const Ipv4Address& /*allowed*/) {
  return netsh::in_place(run_netsh);
}

}  // namespace halvane::platform
