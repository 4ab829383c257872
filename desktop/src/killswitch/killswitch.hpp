// The kill switch: two outbound firewall rules that let traffic reach only the box. The lock
// file is the switch's whole state; nothing is kept in memory and the rules are never read back.
// Every operation is synchronous and may be called from any thread; calls are not serialised.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace halvane_app::killswitch {

// <roaming application data>/halvane/kill-switch.lock, or ./halvane/kill-switch.lock when the
// system can't say where that folder is.
std::filesystem::path lock_file_path();

// Writes the lock file ("active"), creating its folder as needed, then adds the allow rule and
// the block rule. Stops at the first step that fails, with the system's error text; a lock file
// already written stays. What netsh itself answers is not looked at.
halvane::Result<void, std::string> enable();

// Deletes both rules and the lock file, ignoring every failure.
void disable();

// Whether the lock file exists.
bool is_enabled();

}  // namespace halvane_app::killswitch
