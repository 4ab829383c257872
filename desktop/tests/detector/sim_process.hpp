// The box simulator (tools/box-sim) as a child process on 127.0.0.1, its ports chosen by
// itself; stopped with SIGTERM when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvane_app::detector::testing {

class SimProcess {
 public:
  // Adds --listen 127.0.0.1:0 to `arguments` and waits until the simulator says its port.
  explicit SimProcess(const std::vector<std::string>& arguments);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  std::string stream_url() const;

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace halvane_app::detector::testing
