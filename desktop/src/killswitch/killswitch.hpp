// The kill switch: firewall rules of the program's own that let outgoing and forwarded traffic
// reach only the box (and loopback). The lock file says that the switch is on; it is written only
// once the rules were accepted, removed only once they are known to be gone, and counts only
// while they are still in place as loaded. Every operation is synchronous and may be called from
// any thread; the program's calls take turns, so that a switch-on and a switch-off at the same
// time leave the file and the rules in agreement. The lock file's folders are reached one at a
// time, never through another user's link (platform::CheckedPath).
//
// Every failure to switch is logged at warn on "halvane_app::killswitch". The page reads once a
// second, so a reading writes what it finds only when that differs from what the reading before
// found (the one thing kept in memory besides the firewall's own reference): a fault is written
// once, and again once the state has changed in between. A reading that can't look (no right to
// ask the firewall, a refused link) is written at debug.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace halvane_app::killswitch {

// <roaming application data>/halvane/kill-switch.lock, or ./halvane/kill-switch.lock when the
// system can't say where that folder is.
std::filesystem::path lock_file_path();

// Creates the lock file's folder as needed, puts the rules in place (replacing earlier ones), then
// writes the lock file ("active", readable by its owner alone) through a new file renamed over it.
// A link, a folder or anything else but a regular file at the lock file's path is refused before
// any rule, and left as it is. On a failure of the rules or the file it switches off again as
// disable() does. Fails with the firewall's own words (e.g. libnftables' "cache initialization
// failed: Operation not permitted" without the network-administration right), the system's error
// text, or the refusal's.
halvane::Result<void, std::string> enable();

// Removes the rules, then the lock file (a link there itself, never its target; a folder there is
// left alone), logging every failure. Succeeds once the rules are gone (lifted, or none there).
// Rules that could not be removed (e.g. without the right) may still block: it then fails with
// the firewall's words, the lock file stays, and the switch keeps reading on.
halvane::Result<void, std::string> disable();

// Whether the lock file is a regular file and the rules are in place as enable() loaded them, as
// the firewall tells. Where they are gone or changed (a flushed table, a rule put in front, a
// counter or a set added, a chain made anew), what is left of the table is removed with the lock
// file, with a warning, and the answer is false, so that "off" never stands for a table of ours
// that still rejects; only a table that can't be removed keeps it reading on. A lock file older
// than this boot, which rules that end with the boot can't have outlived, is stale: it is removed
// (with any table of ours, where the firewall can be asked) and the answer is false. Where the
// firewall can't be asked (no right), a lock file of this boot alone decides.
bool is_enabled();

}  // namespace halvane_app::killswitch
