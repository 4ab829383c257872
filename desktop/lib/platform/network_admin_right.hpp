// Whether the calling thread may change and read the firewall of the network it is in (Linux).
// The kernel alone decides, at the moment it is asked; this tells beforehand, so that what would
// only be refused is never asked.
#pragma once

namespace halvane::platform {

// True when the calling thread holds CAP_NET_ADMIN in its effective set and the user namespace it
// holds it in owns its network namespace, directly or from above (a right held in a user
// namespace counts in the namespaces made below it, never in those above). Where that can't be
// told (no /proc, an old kernel), true: the kernel will say.
bool holds_network_admin_right();

}  // namespace halvane::platform
