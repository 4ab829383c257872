#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/boot_time.hpp"
#include "platform/os_error.hpp"

namespace halvane::platform {

// The kernel keeps the boot's start as seconds since the epoch on the line "btime <seconds>".
halvane::Result<std::chrono::system_clock::time_point, std::string> boot_time() {
  std::ifstream stat("/proc/stat");
  if (!stat) return halvane::fail("/proc/stat: " + os_error_text(errno));
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string name;
    long long seconds = 0;
    if (fields >> name && name == "btime") {
      if (!(fields >> seconds) || seconds < 0) break;
      return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    }
  }
  return halvane::fail(std::string("/proc/stat tells no boot time"));
}

}  // namespace halvane::platform
