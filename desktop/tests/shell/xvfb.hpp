// A private X server for one test: Xvfb on a free display number (it picks one itself and tells
// us through -displayfd), listening on no TCP port, killed with the test process at the latest.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../support/helper_process.hpp"

namespace halvane::shell::testing {

class Xvfb {
 public:
  Xvfb()
      : server_({"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                halvane::testing::HelperProcess::Says::on_descriptor) {
    if (!server_.first_line()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + *server_.first_line();
    ::setenv("DISPLAY", display_.c_str(), 1);
  }

  const std::string& display() const { return display_; }

 private:
  halvane::testing::HelperProcess server_;
  std::string display_;
};

}  // namespace halvane::shell::testing
