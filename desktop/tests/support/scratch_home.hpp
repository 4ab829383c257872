// A scratch home for a test process that opens windows: /tmp/halvane-gui-test-<pid>, with the
// XDG data, cache and configuration folders under it. GTK and WebKit keep paths under it (the
// accessibility bus, the caches) while the process runs, so a test process holds it for its
// whole life, as a static. It goes when the object goes (failed tests included), and a small
// watcher process removes it when the test process ends in any other way (a crash, a watchdog's
// signal, a kill): it waits for the end of a pipe that only the test process holds open.
// Test support only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace halvane::testing {

class ScratchHome {
 public:
  ScratchHome()
      : root_(std::filesystem::temp_directory_path() /
              ("halvane-gui-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    watch_for_the_end();
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (watch_ >= 0) ::close(watch_);
  }

  const std::filesystem::path& path() const { return root_; }

 private:
  void watch_for_the_end() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t watcher = ::fork();
    if (watcher == 0) {
      // Only what is safe after a fork: descriptors, then exec.
      ::dup2(fds[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setsid();  // out of the test's process group: a signal to the group must not end it first
      ::execl("/bin/sh", "sh", "-c", "cat >/dev/null; exec rm -rf -- \"$0\"", root_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    if (watcher < 0) {
      ::close(fds[1]);
      return;
    }
    watch_ = fds[1];
  }

  std::filesystem::path root_;
  int watch_ = -1;  // the pipe's writing end: when it closes, the watcher removes the folder
};

}  // namespace halvane::testing
