// A private session bus for one test process: dbus-daemon on a socket file in a scratch folder,
// killed with the test process at the latest. DBUS_SESSION_BUS_ADDRESS points at it while it lives.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "../support/first_line.hpp"

namespace halvane::testing {

class SessionBus {
 public:
  // `folder` holds the socket; it must exist and outlive the bus.
  explicit SessionBus(const std::filesystem::path& folder) {
    const std::string listen = "unix:path=" + (folder / "bus").string();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::close(fds[0]);
      ::fcntl(fds[1], F_SETFD, 0);
      const std::string print = "--print-address=" + std::to_string(fds[1]);
      const std::string address = "--address=" + listen;
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
               address.c_str(), print.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    const std::optional<std::string> first_line = halvane::testing::read_first_line(fds[0]);
    if (!first_line) {
      stop();
      throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = *first_line;
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    if (old_address_.empty()) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
    }
    stop();
  }

  const std::string& address() const { return address_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string address_;
  std::string old_address_;
};

}  // namespace halvane::testing
