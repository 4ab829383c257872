#include "commands/kill_switch_lane.hpp"

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "killswitch/killswitch.hpp"

namespace halvane_app::commands {

namespace {
constexpr const char* kBusy = "the kill switch";
}  // namespace

KillSwitchOperations system_kill_switch() {
  return KillSwitchOperations{killswitch::enable, killswitch::disable, killswitch::is_enabled};
}

KillSwitchLane::KillSwitchLane(KillSwitchOperations operations, std::size_t queue,
                               PageCalls page_calls)
    : operations_(std::move(operations)),
      queue_(queue),
      // The switch-off at start has a place of its own, ahead of as many held calls.
      lane_({1, page_calls == PageCalls::after_start_switch_off ? queue + 1 : queue}, {},
            {kThreadName, kBusy}),
      holding_(page_calls == PageCalls::after_start_switch_off) {}

KillSwitchLane::~KillSwitchLane() {
  close();
}

void KillSwitchLane::submit(CommandId command, const halvane::command::Responder& responder) {
  {
    std::unique_lock lock(start_mutex_);
    if (holding_ && !closed_) {
      if (held_.size() < queue_) {
        held_.push_back(HeldCall{command, responder});
        return;
      }
      lock.unlock();
      responder.reject(halvane::shell::CallPool::queue_full_text(kBusy, queue_));
      return;
    }
  }
  // The queued work holds a copy: this one stays to give a refused call its reason.
  auto queued = lane_.submit([this, command, responder] { run(command, responder); });
  if (!queued) responder.reject(queued.error());
}

void KillSwitchLane::switch_off_at_start() {
  std::future<void> finished;
  std::vector<std::pair<halvane::command::Responder, std::string>> refused;
  {
    const std::lock_guard lock(start_mutex_);
    if (closed_ || started_) return;
    started_ = true;
    // The work alone holds the promise: work that is dropped unrun breaks it, which ends the wait
    // as well.
    auto done = std::make_shared<std::promise<void>>();
    finished = done->get_future();
    auto queued = lane_.submit([this, done] {
      auto off = operations_.disable();
      (void)off;  // logged by the kill switch; the start goes on either way
      done->set_value();
    });
    (void)queued;  // a lane that takes nothing refuses the held calls below too, with the reason
    // Behind it, under the same lock: a call submitted meanwhile waits for the lock and then
    // comes after these.
    for (HeldCall& call : held_) {
      auto taken = lane_.submit(
          [this, command = call.command, responder = call.responder] { run(command, responder); });
      if (!taken) refused.emplace_back(call.responder, std::move(taken).error());
    }
    held_.clear();
    holding_ = false;
  }
  for (const auto& [responder, why] : refused) responder.reject(why);
  finished.wait();
}

void KillSwitchLane::close() {
  std::deque<HeldCall> held;
  {
    const std::lock_guard lock(start_mutex_);
    closed_ = true;
    held.swap(held_);
  }
  // Each held call's last responder answers for it as one that ended without an answer.
  held.clear();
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
