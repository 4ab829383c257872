// Traffic confined to the loopback interface and one address, by firewall rules of this
// program's own (on Linux an nftables table, on Windows two named Windows Firewall rules).
// Changing them needs the system's network-administration right. Synchronous; blocks while the
// system's firewall tool runs.
#pragma once

#include <string>

#include "base/result.hpp"
#include "platform/ipv4.hpp"

namespace halvane::platform {

// Puts the rules in place: every outgoing IPv4 and IPv6 packet, and on Linux every packet the
// computer forwards (from a container or a virtual machine behind it), is refused at once
// (connections fail rather than hang) unless it goes through loopback or to or from `allowed`.
// Rules of an earlier call are replaced. Fails with the firewall tool's own first line of error
// output, or the system's error text when the tool can't be run; rules of an earlier call may then
// remain until lift_outgoing_confinement().
halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed);

// Removes the rules, whichever of them are there; rules that aren't there are fine. Fails, as
// confine_outgoing_traffic() does, when the tool can't be run or refuses.
halvane::Result<void, std::string> lift_outgoing_confinement();

// Whether the rules are in place, as the firewall tool tells. Fails when it can't be asked (no
// tool, or no right to ask), with its words.
halvane::Result<bool, std::string> outgoing_confinement_in_place();

}  // namespace halvane::platform
