// Whether this process runs elevated (Windows): with an administrator's full token rather than
// the limited one that User Account Control gives an administrator's programs unless they are
// run as administrator. Changing Windows Firewall rules needs it. Windows only; on Linux the
// network-administration right stands for it (network_admin_right.hpp).
#pragma once

namespace halvane::platform {

// True when the process token says it is elevated. Where the token can't be asked, true: netsh
// will refuse on its own, in its words.
bool process_is_elevated();

}  // namespace halvane::platform
