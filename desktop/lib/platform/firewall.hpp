// Outgoing traffic confined to the loopback interface and one address, by firewall rules of this
// program's own (on Linux an nftables table, on Windows two named Windows Firewall rules).
// Changing them needs the system's network-administration right. Synchronous; blocks while the
// system's firewall tool runs.
#pragma once

#include <string>

#include "base/result.hpp"
#include "platform/ipv4.hpp"

namespace halvane::platform {

// Puts the rules in place: every outgoing IPv4 and IPv6 packet is refused at once (connections
// fail rather than hang) unless it leaves through loopback or goes to `allowed`. Rules of an
// earlier call are replaced. Fails with the firewall tool's own first line of error output, or
// the system's error text when the tool can't be run; rules of an earlier call may then remain
// until lift_outgoing_confinement().
halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed);

// Removes the rules, whichever of them are there. Failures are ignored: rules that aren't there
// are fine, and there is nothing else to do about a tool that can't be run.
void lift_outgoing_confinement();

}  // namespace halvane::platform
