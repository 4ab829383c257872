// Where the Windows console tools that the program runs (netsh, ipconfig) are taken from. netsh
// changes the firewall, so it runs with the administrator's right; started by bare name, Windows
// would look in the program's own folder and the working folder before the system's. They are
// taken from the system folder alone instead.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane::platform {

// The full path of `program` (e.g. "netsh.exe") in the Windows system folder, as UTF-8. Fails
// with the system's error text when that folder can't be asked for.
halvane::Result<std::string, std::string> system_tool_path(std::string_view program);

}  // namespace halvane::platform
