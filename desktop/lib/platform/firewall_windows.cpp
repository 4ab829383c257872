// Windows Firewall through `netsh`: an allow rule for the one address and a block rule for every
// other. Both are named, so a later run finds and deletes them.
#include "platform/firewall.hpp"
#include "platform/firewall_netsh.hpp"
#include "platform/process.hpp"
#include "platform/tool_failure.hpp"

namespace halvane::platform {
namespace {

halvane::Result<void, std::string> run_netsh(const netsh::Arguments& arguments) {
  auto ran = run_process("netsh", arguments);
  if (!ran) return halvane::fail(std::move(ran).error());
  // netsh tells why on its standard output, e.g. that the step needs elevation.
  if (auto failure = tool_failure("netsh", *ran)) return halvane::fail(std::move(*failure));
  return {};
}

}  // namespace

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  // Adding a rule again would make a second rule of the same name: start from none.
  lift_outgoing_confinement();
  if (auto added = run_netsh(netsh::add_allow_rule(allowed)); !added) return added;
  return run_netsh(netsh::add_block_rule(allowed));
}

void lift_outgoing_confinement() {
  (void)run_netsh(netsh::delete_allow_rule());
  (void)run_netsh(netsh::delete_block_rule());
}

}  // namespace halvane::platform
