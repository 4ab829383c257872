// A private folder of X socket files for a test process, so that its X server can't be taken
// over by another.
//
// Xvfb -displayfd picks a display number whose abstract socket is free, but abstract sockets
// belong to a network namespace, while the socket files in /tmp/.X11-unix are shared by the
// whole machine. A server started in another network namespace (a test's or a demonstration's
// private one) takes a number in use here, replaces that number's socket file and removes it when
// it ends. Clients in the server's own network namespace connect through the abstract socket and
// never notice; but WebKit's web process runs sandboxed without the network, and a program in a
// private network namespace has no way to the abstract socket either: they reach the display only
// through the file, and then fail with "cannot open display". So the test process takes a mount
// namespace of its own with an empty /tmp/.X11-unix before it starts its server: the server puts
// its file there, out of other servers' sight, and its own search for a free number can't disturb
// theirs either. Making the namespace needs root.
// Test support only.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace halvane::testing {

// Gives the calling thread (and every thread and process it starts afterwards) a mount namespace
// whose /tmp/.X11-unix is an empty folder of its own; once per process, before the X server
// starts. Returns why it could not, or "".
inline std::string take_private_x11_socket_folder() {
  static const std::string outcome = [] {
    const auto reason = [](const char* step) {
      return std::string(step) + ": " + std::strerror(errno);
    };
    if (::unshare(CLONE_NEWNS) != 0) return reason("unshare(CLONE_NEWNS)");
    // Nothing mounted from here on may reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return reason("making the mounts private");
    }
    if (::mkdir("/tmp/.X11-unix", 01777) != 0 && errno != EEXIST) return reason("mkdir");
    if (::mount("halvane-x11", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                "mode=1777") != 0) {
      return reason("mounting a private /tmp/.X11-unix");
    }
    return std::string();
  }();
  return outcome;
}

}  // namespace halvane::testing
