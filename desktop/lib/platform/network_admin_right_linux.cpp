#include <fcntl.h>
#include <linux/capability.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/network_admin_right.hpp"
#include "platform/unique_fd.hpp"

namespace halvane::platform {
namespace {

// Of this thread alone: capabilities are a thread's, and glibc offers no call that reads them.
bool net_admin_in_effective_set() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

bool same_namespace(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

enum class Ownership { ours, not_ours, unknown };

// A namespace that an ioctl gave, or the error it failed with (taken before anything else can
// change errno).
struct Step {
  UniqueFd space;
  int error = 0;
};

Step ask(int space, unsigned long request) {
  const int result = ::ioctl(space, request);
  return Step{UniqueFd(result), result < 0 ? errno : 0};
}

// Whether the network namespace's owner is the thread's own user namespace or one below it.
// Going up from the owner reaches ours if it is below; the kernel refuses (EPERM) to go above
// the caller's own, which is where an owner that isn't below ours leads.
Ownership network_owned_from_here() {
  const UniqueFd own(::open("/proc/thread-self/ns/user", O_RDONLY | O_CLOEXEC));
  const UniqueFd network(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!own.valid() || !network.valid()) return Ownership::unknown;
  Step owner = ask(network.get(), NS_GET_USERNS);
  // User namespaces nest 32 deep at most.
  for (int depth = 0; depth <= 33; ++depth) {
    if (!owner.space.valid())
      return owner.error == EPERM ? Ownership::not_ours : Ownership::unknown;
    if (same_namespace(owner.space.get(), own.get())) return Ownership::ours;
    owner = ask(owner.space.get(), NS_GET_PARENT);
  }
  return Ownership::unknown;
}

}  // namespace

bool holds_network_admin_right() {
  return net_admin_in_effective_set() && network_owned_from_here() != Ownership::not_ours;
}

}  // namespace halvane::platform
