// The kill switch: firewall rules of the program's own that let outgoing traffic reach only the
// box (and loopback). The lock file says that the switch is on; it exists only while the rules
// were accepted. Nothing is kept in memory and the rules are never read back. Every operation is
// synchronous and may be called from any thread; the program's calls take turns, so that a
// switch-on and a switch-off at the same time leave the file and the rules in agreement.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace halvane_app::killswitch {

// <roaming application data>/halvane/kill-switch.lock, or ./halvane/kill-switch.lock when the
// system can't say where that folder is.
std::filesystem::path lock_file_path();

// Creates the lock file's folder as needed, puts the rules in place (replacing earlier ones), then
// writes the lock file ("active"). On any failure it removes the rules and the lock file again
// and fails with the firewall tool's own words (e.g. nft's "cache initialization failed:
// Operation not permitted" without the network-administration right) or the system's error text.
halvane::Result<void, std::string> enable();

// Removes the rules and the lock file, ignoring every failure.
void disable();

// Whether the lock file exists.
bool is_enabled();

}  // namespace halvane_app::killswitch
