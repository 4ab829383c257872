// The one handler of the program's own commands, which the shell calls for every command call
// of the page that is not one of its own built-ins.
//
// The dispatcher returns at once for every command, so that no call of the page holds one of the
// shell's request threads: the three kill-switch commands go to the kill switch's lane
// (KillSwitchLane), which runs them one after the other and answers them; the eighteen others are
// moved whole into a task on the shared run time, which reads their arguments, runs them and
// answers. Managed objects used: KillSwitchLane (the kill switch commands), api::ApiClient (the
// box commands), state::SharedDetectorState (get_status, is_box_connected) and
// halvane::shell::UpdaterConfig with updater::UpdateClient (check_for_updates).
#pragma once

#include "command/call.hpp"

namespace halvane_app::commands {

// True when the name is one of the program's 21 commands: the call has then been answered, or
// moved into a task that will answer it. False for any other name, the call left untouched (the
// shell then rejects it with halvane::command::command_not_found_text).
bool invoke_dispatcher(halvane::command::CommandCall& call);

}  // namespace halvane_app::commands
