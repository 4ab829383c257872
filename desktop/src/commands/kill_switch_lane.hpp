// The kill switch's own lane: one thread that runs the three kill switch commands one after the
// other, away from the shell's request threads, so that a slow switch-on or a flood of readings
// holds up no other command. The dispatcher hands a call over and returns; the lane answers it.
// Its thread is made with the first call and joined at the end.
//
// The program's lane runs the status task's switch-off at start before any call of the page's:
// calls that come before it are held, in their order, and queued behind it once the status task
// hands it over (switch_off_at_start()), so that a switch-on the page sent early is never undone
// by that later switch-off.
//
// "Quitter" is the last word: close_and_switch_off() takes no more calls, drops the queued and
// held ones unrun, waits for the one running and only then switches the kill switch off, so that
// nothing the page sent before can switch it on again. close() ends the lane the same way without
// touching the switch, as the application's end does when its window is closed.
//
// The application manages one lane for its whole run (the dispatcher and the tray find it among
// the managed objects).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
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

  // When the page's calls may run.
  enum class PageCalls {
    at_once,                 // as they come
    after_start_switch_off,  // held until switch_off_at_start() has queued the switch-off
  };

  explicit KillSwitchLane(KillSwitchOperations operations, std::size_t queue = kQueueLimit,
                          PageCalls page_calls = PageCalls::at_once);
  KillSwitchLane(const KillSwitchLane&) = delete;
  KillSwitchLane& operator=(const KillSwitchLane&) = delete;
  // Closes the lane, if that hasn't happened yet.
  ~KillSwitchLane();

  // Queues one of the kill switch commands (or holds it, until the switch-off at start is
  // queued); the lane answers the responder once it has run it (enable_kill_switch: null, or the
  // switch-on's error text; disable_kill_switch: null, or the switch-off's error text when the
  // rules stay; is_kill_switch_enabled: true or false). A call the lane can't take is rejected at
  // once with the reason: its queue (held calls count) is full, it has closed ("the application
  // is ending"), or the system gave it no thread.
  void submit(CommandId command, const halvane::command::Responder& responder);

  // The status task's switch-off at start: queued ahead of the calls held so far, which follow it
  // in their order, and from then on calls are queued as they come. Returns once it has run (its
  // outcome is the kill switch's to log), or was dropped by the lane's end; a lane that has
  // closed already does nothing. Once only: later calls queue nothing. Not from the lane's own
  // thread.
  void switch_off_at_start();

  // Takes no more calls and drops the queued and held ones (each responder then answers for its
  // call as one that ended without an answer), then waits for the call running, which always ends:
  // the kill switch's operations never wait on anything outside the process. Not from the lane's
  // own thread. Later calls do nothing.
  void close();

  // close(), then the switch-off, on the calling thread: "Quitter".
  void close_and_switch_off();

 private:
  void run(CommandId command, const halvane::command::Responder& responder) const;

  KillSwitchOperations operations_;
  std::size_t queue_;
  halvane::shell::CallPool lane_;
  struct HeldCall {
    CommandId command;
    halvane::command::Responder responder;
  };
  std::mutex start_mutex_;
  bool holding_;               // guarded by start_mutex_
  bool started_ = false;       // guarded by start_mutex_: switch_off_at_start() has run
  bool closed_ = false;        // guarded by start_mutex_
  std::deque<HeldCall> held_;  // guarded by start_mutex_
};

}  // namespace halvane_app::commands
