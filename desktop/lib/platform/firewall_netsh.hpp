// The Windows Firewall steps behind firewall.hpp: one `netsh` run per step, one argument per
// item, and what each run's output tells. Kept apart from running netsh (which firewall_windows
// does) so that they are checked on every system.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/ipv4.hpp"
#include "platform/process.hpp"

namespace halvane::platform::netsh {

using Arguments = std::vector<std::string>;

// An outbound rule "Halvane-KillSwitch-Allow" that allows every protocol to `allowed`.
Arguments add_allow_rule(const Ipv4Address& allowed);

// An outbound rule "Halvane-KillSwitch-Block" that blocks every protocol to every remote address
// but `allowed`, IPv6 ones included. Windows Firewall lets a block rule win over an allow rule,
// so a block rule for any address would block `allowed` too.
Arguments add_block_rule(const Ipv4Address& allowed);

Arguments delete_allow_rule();
Arguments delete_block_rule();

// Lists the block rule; netsh exits with 0 only when it is there.
Arguments show_block_rule();

// Runs netsh with the arguments to its end; fails with the system's text when it can't be run.
using Run = std::function<halvane::Result<ProcessOutput, std::string>(const Arguments&)>;

// Why a process that isn't elevated can't change the rules; it is what confine() and lift()
// fail with there.
inline constexpr const char* kNotElevated =
    "Windows Firewall rules can only be changed by a program run as administrator (elevated), "
    "and this one is not";

// firewall.hpp's three calls, each netsh step through `run`; `elevated` tells whether this
// process runs elevated (elevation.hpp). netsh refuses every change without elevation, so
// confine() and lift() then fail with kNotElevated at once and run nothing. Reading needs no
// elevation.
halvane::Result<void, std::string> confine(const Ipv4Address& allowed, bool elevated,
                                           const Run& run);
halvane::Result<void, std::string> lift(bool elevated, const Run& run);
halvane::Result<bool, std::string> in_place(const Run& run);

}  // namespace halvane::platform::netsh
