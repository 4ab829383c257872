// The Windows Firewall commands behind firewall.hpp: one `netsh` run per step, one argument per
// item. Kept apart from running them so that they are checked on every system.
#pragma once

#include <string>
#include <vector>

#include "platform/ipv4.hpp"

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

}  // namespace halvane::platform::netsh
