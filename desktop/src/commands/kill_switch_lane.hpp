// The kill switch's own lane: one thread that runs the three kill switch commands one after the
// other, away from the shell's request threads, so that a slow switch-on or a flood of readings
// holds up no other command. The dispatcher hands a call over and returns; the lane answers it.
// Its thread is made with the first call and joined at the end.
//
// "Quitter" is the last word: close_and_switch_off() takes no more calls, drops the queued ones
// unrun, waits for the one running and only then switches the kill switch off, so that nothing
// the page sent before can switch it on again. close() ends the lane the same way without
// touching the switch, as the application's end does when its window is closed.
//
// The application manages one lane for its whole run (the dispatcher and the tray find it among
// the managed objects).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "command/call.hpp"
#include "commands/command_table.hpp"
#include "shell/call_pool.hpp"

namespace halvane_app::commands {

// The kill switch as the lane works it; tests put stand-ins in.
struct KillSwitchOperations {
  std::function<halvane::Result<void, std::string>()> enable;
  std::function<halvane::Result<void, std::string>()> disable;
  std::function<bool()> is_enabled;
};

// The system's kill switch: killswitch::enable, disable and is_enabled.
KillSwitchOperations system_kill_switch();

class KillSwitchLane {
 public:
  // As many as the shell's request queue takes, so that a flood the shell accepts is not
  // refused here: an entry is a responder and a command, a few megabytes for all of them.
  static constexpr std::size_t kQueueLimit = 16384;
  static constexpr const char* kThreadName = "halvane-killsw";

  explicit KillSwitchLane(KillSwitchOperations operations, std::size_t queue = kQueueLimit);
  KillSwitchLane(const KillSwitchLane&) = delete;
  KillSwitchLane& operator=(const KillSwitchLane&) = delete;
  // Closes the lane, if that hasn't happened yet.
  ~KillSwitchLane();

  // Queues one of the kill switch commands; the lane answers the responder once it has run it
  // (enable_kill_switch: null, or the switch-on's error text; disable_kill_switch: null, or the
  // switch-off's error text when the rules stay; is_kill_switch_enabled: true or false). A call the
  // lane can't take is rejected at once with the reason: its queue is full, it has closed ("the
  // application is ending"), or the system gave it no thread.
  void submit(CommandId command, const halvane::command::Responder& responder);

  // Takes no more calls and drops the queued ones (each responder then answers for its call as
  // one that ended without an answer), then waits for the call running, which always ends: the
  // kill switch's operations never wait on anything outside the process. Not from the lane's
  // own thread. Later calls do nothing.
  void close();

  // close(), then the switch-off, on the calling thread: "Quitter".
  void close_and_switch_off();

 private:
  void run(CommandId command, const halvane::command::Responder& responder) const;

  KillSwitchOperations operations_;
  halvane::shell::CallPool lane_;
};

}  // namespace halvane_app::commands
