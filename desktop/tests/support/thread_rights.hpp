// The network-administration right of the calling thread alone (CAP_NET_ADMIN in its effective
// set), which the kill switch needs to reach the kernel's firewall. Tests take it away from every
// thread outside a private network namespace, so that a kill switch call made there by mistake
// asks nothing of the machine's own firewall; the threads of a PrivateNetwork take it back. A
// thread started afterwards inherits its starter's. Test support only.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace halvane::testing {

// Gives the calling thread `capability` in its effective set (from its permitted set) or takes
// it away; false when the system refused.
inline bool hold_capability(int capability, bool held) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  auto& effective = data[CAP_TO_INDEX(capability)].effective;
  if (held) {
    effective |= CAP_TO_MASK(capability);
  } else {
    effective &= ~CAP_TO_MASK(capability);
  }
  return ::syscall(SYS_capset, &header, data.data()) == 0;
}

// The same for the network-administration right.
inline bool hold_network_admin_right(bool held) {
  return hold_capability(CAP_NET_ADMIN, held);
}

// The calling thread without the right for good, as a user's program is: not in its effective
// set, nor in its bounding set (so that no program it starts has it either, as with
// `setpriv --bounding-set -net_admin`). False when the system refused.
inline bool give_up_network_admin_right() {
  return hold_network_admin_right(false) && ::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) == 0;
}

// Without the right for as long as it lives, then with it again.
class WithoutNetworkAdminRight {
 public:
  WithoutNetworkAdminRight() { hold_network_admin_right(false); }
  WithoutNetworkAdminRight(const WithoutNetworkAdminRight&) = delete;
  WithoutNetworkAdminRight& operator=(const WithoutNetworkAdminRight&) = delete;
  ~WithoutNetworkAdminRight() { hold_network_admin_right(true); }
};

}  // namespace halvane::testing
