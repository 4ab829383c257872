// The one handler of the program's own commands, which the shell calls for every command call
// of the page that is not one of its own built-ins.
//
// The three kill-switch commands run on the calling thread (one of the shell's request threads)
// and are answered before it returns. The eighteen others are moved whole into a task on the
// shared run time, which reads their arguments, runs them and answers; the dispatcher returns at
// once. Managed objects used:
// api::ApiClient (the box commands), state::SharedDetectorState (get_status, is_box_connected)
// and halvane::shell::UpdaterConfig with updater::UpdateClient (check_for_updates).
#pragma once

#include "command/call.hpp"

namespace halvane_app::commands {

// True when the name is one of the program's 21 commands: the call has then been answered, or
// moved into a task that will answer it. False for any other name, the call left untouched (the
// shell then rejects it with halvane::command::command_not_found_text).
bool invoke_dispatcher(halvane::command::CommandCall& call);

}  // namespace halvane_app::commands
