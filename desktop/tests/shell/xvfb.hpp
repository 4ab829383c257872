// A private X server for one test process: Xvfb on a free display number (it picks one itself and
// tells us through -displayfd), listening on no TCP port, killed with the test process at the
// latest, and with its socket file out of other X servers' reach.
//
// Why the socket file needs guarding: x11_socket_folder.hpp.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../support/helper_process.hpp"
#include "../support/x11_socket_folder.hpp"

namespace halvane::shell::testing {

class Xvfb {
 public:
  Xvfb()
      : private_folder_(start_in_private_folder()),
        server_({"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                halvane::testing::HelperProcess::Says::on_descriptor) {
    if (!server_.first_line()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + *server_.first_line();
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  const std::string& display() const { return display_; }
  bool socket_file_is_private() const { return private_folder_; }

 private:
  static bool start_in_private_folder() {
    const std::string refused = halvane::testing::take_private_x11_socket_folder();
    if (refused.empty()) return true;
    std::fprintf(stderr,
                 "note: the X server's socket file is in the shared /tmp/.X11-unix (%s); an X "
                 "server in another network namespace can take it over\n",
                 refused.c_str());
    return false;
  }

  bool private_folder_;
  halvane::testing::HelperProcess server_;
  std::string display_;
};

}  // namespace halvane::shell::testing
