// Traffic confined to the loopback interface and one address, by firewall rules of this
// program's own (on Linux an nftables table, on Windows two named Windows Firewall rules).
// Changing them, and on Linux reading them, needs the system's network-administration right.
// Synchronous: on Linux the kernel is asked in the process (libnftables), on Windows the calls
// block while the system's firewall tool runs. On Linux the firewall module keeps, for the
// process's life, the kernel's listing of the table it loaded last (until it is removed), to
// compare later listings with.
#pragma once

#include <string>

#include "base/result.hpp"
#include "platform/ipv4.hpp"

namespace halvane::platform {

// Puts the rules in place: every outgoing IPv4 and IPv6 packet, and on Linux every packet the
// computer forwards (from a container or a virtual machine behind it), is refused at once
// (connections fail rather than hang) unless it goes through loopback or to or from `allowed`.
// Rules of an earlier call are replaced. Fails with the firewall's own first line of error output
// (on Linux libnftables' words, without the place in its input), or the system's error text when
// the tool can't be run; rules of an earlier call may then remain until
// lift_outgoing_confinement().
halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed);

// Removes the rules, whichever of them are there; rules that aren't there are fine. Fails, as
// confine_outgoing_traffic() does, when the firewall can't be changed or refuses: the rules may
// then still be there.
halvane::Result<void, std::string> lift_outgoing_confinement();

// Whether the rules that confine_outgoing_traffic(allowed) puts in place are there, as the firewall
// tells. On Linux they count only as they were loaded: the table holding exactly its chains and
// their rules, nothing changed, added or taken away. What it is compared with is the kernel's
// listing of it right after this process loaded it (so that no library version's spelling can
// make it look changed), or the rules as written when this process loaded none. Fails when the
// firewall can't be asked (no right to ask, or no tool), with its words.
halvane::Result<bool, std::string> outgoing_confinement_in_place(const Ipv4Address& allowed);

// Whether the rules end with the system's boot. nftables' tables live in the kernel alone and are
// never part of a saved rule set of ours; Windows Firewall keeps its rules across restarts.
#ifdef _WIN32
inline constexpr bool kConfinementEndsWithBoot = false;
#else
inline constexpr bool kConfinementEndsWithBoot = true;
#endif

}  // namespace halvane::platform
