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
  operations_.disable();
}

void KillSwitchLane::run(CommandId command, const halvane::command::Responder& responder) const {
  switch (command) {
    case CommandId::enable_kill_switch: {
      auto enabled = operations_.enable();
      if (enabled) {
        responder.resolve("null");
      } else {
        responder.reject(enabled.error());
      }
      return;
    }
    case CommandId::disable_kill_switch:
      operations_.disable();
      responder.resolve("null");
      return;
    case CommandId::is_kill_switch_enabled:
      responder.resolve(operations_.is_enabled() ? "true" : "false");
      return;
    default:
      responder.reject(std::string(command_name(command)) + " is not a kill switch command");
      return;
  }
}

}  // namespace halvane_app::commands
