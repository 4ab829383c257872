// Windows Firewall through `netsh`: an allow rule for the one address and a block rule for every
// other. Both are named, so a later run finds and deletes them.
#include "platform/firewall.hpp"
#include "platform/firewall_netsh.hpp"
#include "platform/process.hpp"
#include "platform/system_tools.hpp"
#include "platform/tool_failure.hpp"

namespace halvane::platform {
namespace {

halvane::Result<ProcessOutput, std::string> start_netsh(const netsh::Arguments& arguments) {
  auto netsh = system_tool_path("netsh.exe");
  if (!netsh) return halvane::fail(std::move(netsh).error());
  return run_process(*netsh, arguments);
}

halvane::Result<void, std::string> run_netsh(const netsh::Arguments& arguments) {
  auto ran = start_netsh(arguments);
  if (!ran) return halvane::fail(std::move(ran).error());
  // netsh tells why on its standard output, e.g. that the step needs elevation.
  if (auto failure = tool_failure("netsh", *ran)) return halvane::fail(std::move(*failure));
  return {};
}

}  // namespace

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  // Adding a rule again would make a second rule of the same name: start from none.
  if (auto lifted = lift_outgoing_confinement(); !lifted) return lifted;
  if (auto added = run_netsh(netsh::add_allow_rule(allowed)); !added) return added;
  return run_netsh(netsh::add_block_rule(allowed));
}

halvane::Result<void, std::string> lift_outgoing_confinement() {
  // netsh fails alike for a rule that isn't there and for one it couldn't delete, so only a netsh
  // that can't be run counts.
  for (const netsh::Arguments& step : {netsh::delete_allow_rule(), netsh::delete_block_rule()}) {
    if (auto ran = start_netsh(step); !ran) return halvane::fail(std::move(ran).error());
  }
  return {};
}

// netsh shows a rule by its name alone; the block rule's being there is what counts.
halvane::Result<bool, std::string> outgoing_confinement_in_place(const Ipv4Address& /*allowed*/) {
  auto ran = start_netsh(netsh::show_block_rule());
  if (!ran) return halvane::fail(std::move(ran).error());
  if (ran->exit_code == 0) return true;
  // Its English words for a rule that isn't there; in another language, or for any other
  // failure, it can't be told and its words are the answer.
  if (ran->standard_output.find("No rules match the specified criteria") != std::string::npos) {
    return false;
  }
  return halvane::fail(tool_failure("netsh", *ran).value_or("netsh failed"));
}

}  // namespace halvane::platform
