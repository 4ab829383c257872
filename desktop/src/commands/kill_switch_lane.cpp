#include "commands/kill_switch_lane.hpp"

#include <string>
#include <utility>

#include "killswitch/killswitch.hpp"

namespace halvane_app::commands {

KillSwitchOperations system_kill_switch() {
  return KillSwitchOperations{killswitch::enable, killswitch::disable, killswitch::is_enabled};
}

KillSwitchLane::KillSwitchLane(KillSwitchOperations operations, std::size_t queue)
    : operations_(std::move(operations)), lane_({1, queue}, {}, {kThreadName, "the kill switch"}) {}

KillSwitchLane::~KillSwitchLane() {
  close();
}

void KillSwitchLane::submit(CommandId command, const halvane::command::Responder& responder) {
  // The queued work holds a copy: this one stays to give a refused call its reason.
  auto queued = lane_.submit([this, command, responder] { run(command, responder); });
  if (!queued) responder.reject(queued.error());
}

void KillSwitchLane::close() {
  lane_.shutdown_and_wait();
}

void KillSwitchLane::close_and_switch_off() {
  close();
  auto off = operations_.disable();
  (void)off;  // "Quitter" ends the program whatever the switch-off did; the kill switch logs it
}

void KillSwitchLane::run(CommandId command, const halvane::command::Responder& responder) const {
  switch (command) {
    case CommandId::enable_kill_switch:
    case CommandId::disable_kill_switch: {
      auto done =
          command == CommandId::enable_kill_switch ? operations_.enable() : operations_.disable();
      if (done) {
        responder.resolve("null");
      } else {
        responder.reject(done.error());
      }
      return;
    }
    case CommandId::is_kill_switch_enabled:
      responder.resolve(operations_.is_enabled() ? "true" : "false");
      return;
    default:
      responder.reject(std::string(command_name(command)) + " is not a kill switch command");
      return;
  }
}

}  // namespace halvane_app::commands
