// When the system's current boot began, on the wall clock: what was written before it belongs to
// an earlier boot.
#pragma once

#include <chrono>
#include <string>

#include "base/result.hpp"

namespace halvane::platform {

// The moment this boot began, to the second on Linux (`btime` in /proc/stat). Fails with the
// system's error text, or with what could not be read.
halvane::Result<std::chrono::system_clock::time_point, std::string> boot_time();

}  // namespace halvane::platform
