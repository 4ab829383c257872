// A private session bus for one test process: dbus-daemon on a socket file in a scratch folder,
// killed with the test process at the latest. DBUS_SESSION_BUS_ADDRESS points at it while it lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "../support/helper_process.hpp"

namespace halvane::testing {

class SessionBus {
 public:
  // `folder` holds the socket; it must exist and outlive the bus.
  explicit SessionBus(const std::filesystem::path& folder)
      : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=unix:path=" + (folder / "bus").string(), "--print-address={fd}"},
                HelperProcess::Says::on_descriptor) {
    if (!daemon_.first_line()) throw std::runtime_error("dbus-daemon did not start");
    address_ = *daemon_.first_line();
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
  }

  const std::string& address() const { return address_; }

 private:
  HelperProcess daemon_;
  std::string address_;
  std::string old_address_;
};

}  // namespace halvane::testing
