#include <windows.h>

#include "platform/boot_time.hpp"

namespace halvane::platform {

// Windows counts the milliseconds since the boot began, sleep included.
halvane::Result<std::chrono::system_clock::time_point, std::string> boot_time() {
  return std::chrono::system_clock::now() - std::chrono::milliseconds(::GetTickCount64());
}

}  // namespace halvane::platform
