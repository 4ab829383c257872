/*
 * Routes the page's command calls by name. match_command gives the id; the three kill-switch ids
 * go to the managed KillSwitchLane with the call's responder, and every other id is moved whole
 * into a task spawned on the shared executor. That task, answer_task_command, awaits run_command,
 * which picks the handler by id and fetches the managed objects it needs from the call. It then
 * resolves or rejects the call's responder with the outcome. A missing managed object becomes a
 * rejection text rather than a call left unanswered.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/api_client.hpp"
#include "box_status/box_status.hpp"
#include "commands/box_commands.hpp"
#include "commands/command_table.hpp"
#include "commands/kill_switch_lane.hpp"
#include "commands/replies.hpp"
#include "runtime/runtime.hpp"
#include "shell/updater.hpp"
#include "state/state.hpp"
#include "updater/app_updater.hpp"
#include "updater/update_check.hpp"
#include "usb_check/usb_check.hpp"

namespace halvane_app::commands {

namespace {

using halvane::fail;
using halvane::command::CommandCall;
using halvane::runtime::Task;

std::string_view flag_text(bool flag) {
  return flag ? "true" : "false";
}

// The application registers every managed object before its event loop starts, so a missing
// one is a fault of the program's assembly; the call is rejected rather than left hanging.
std::string missing_object_text(CommandId id, std::string_view object) {
  return fmt::format("command {} has no managed `{}`", command_name(id), object);
}

// The managed object of type T, or null when the application has none (or lent no objects).
template <class T>
std::shared_ptr<T> managed_object(const CommandCall& call) {
  // Null both when the call carries no managed objects and when get<T>() has none of that type;
  // each caller turns null into missing_object_text.
  return call.managed ? call.managed->get<T>() : nullptr;
}

// --- Tasks ---

Task<CommandOutcome> get_status(std::shared_ptr<state::SharedDetectorState> state) {
  std::optional<box_status::BoxStatus> status;
  {
    // The view lives only inside the braces, so it ends before the reply is built; only the copy
    // of last_status is used after it.
    auto view = co_await state->read();
    status = view->last_status;
  }
  // A state with no stored status yet is answered as a box that is not connected.
  if (!status) co_return fail("Box non connectée");
  co_return box_status::box_status_reply(std::move(*status));
}

Task<CommandOutcome> is_box_connected(std::shared_ptr<state::SharedDetectorState> state) {
  bool connected = false;
  {
    auto view = co_await state->read();
    connected = view->connected;
  }
  // The answer is JSON text, so the flag is written as the literal true or false.
  co_return std::string(flag_text(connected));
}

// Holds its worker thread while the system is asked; the other workers go on.
CommandOutcome check_usb_interface() {
  auto checked = usb_check::check_rndis_interface();
  if (!checked) return fail(std::move(checked).error());
  return usb_check::usb_check_reply(*checked);
}

Task<CommandOutcome> check_for_updates(std::shared_ptr<halvane::shell::UpdaterConfig> config,
                                       std::shared_ptr<updater::UpdateClient> clients) {
  // A fresh updater is built from the config on every call. A failure to build it or to check
  // becomes a French rejection text with the error appended.
  auto updater = updater::AppUpdater::build(config->settings, config->current_version, *clients);
  if (!updater) co_return fail(fmt::format("Erreur initialisation updater : {}", updater.error()));
  auto checking = updater->check();
  auto offered = co_await std::move(checking);
  if (!offered) co_return fail(fmt::format("Erreur vérification MAJ : {}", offered.error()));
  co_return updater::write_update_check_result(updater::update_check_result(*offered));
}

Task<CommandOutcome> run_box_command(CommandId id, const CommandCall& call) {
  // Held for the whole round trip.
  const std::shared_ptr<api::ApiClient> client = managed_object<api::ApiClient>(call);
  if (!client) co_return fail(missing_object_text(id, "client"));
  auto request = prepare_box_request(id, call.arguments);
  if (!request) co_return fail(std::move(request).error());
  // send_box_request keeps only a reference to *client. The shared_ptr in this coroutine's frame
  // is what keeps the client alive until the awaited task ends.
  auto sending = send_box_request(*client, std::move(*request));
  co_return co_await std::move(sending);
}

Task<CommandOutcome> run_command(CommandId id, const CommandCall& call) {
  switch (id) {
    case CommandId::get_status:
    case CommandId::is_box_connected: {
      auto state = managed_object<state::SharedDetectorState>(call);
      if (!state) co_return fail(missing_object_text(id, "state"));
      // Both readers share the one state lookup; the condition only picks which coroutine is
      // awaited.
      auto reading = id == CommandId::get_status ? get_status(std::move(state))
                                                 : is_box_connected(std::move(state));
      co_return co_await std::move(reading);
    }
    case CommandId::check_usb_interface:
      co_return check_usb_interface();
    case CommandId::check_for_updates: {
      auto config = managed_object<halvane::shell::UpdaterConfig>(call);
      auto clients = managed_object<updater::UpdateClient>(call);
      // One object name, "app", stands for either of the two missing objects.
      if (!config || !clients) co_return fail(missing_object_text(id, "app"));
      auto checking = check_for_updates(std::move(config), std::move(clients));
      co_return co_await std::move(checking);
    }
    // Every id not named above lands here. Kill-switch ids never reach run_command, so these are
    // the box commands.
    default: {
      auto running = run_box_command(id, call);
      co_return co_await std::move(running);
    }
  }
}

// The task owns the call; its responder answers exactly once, and rejects by itself should the
// task end without an answer.
Task<void> answer_task_command(CommandId id, CommandCall call) {
  // run_command takes `call` by reference. `call` lives in this coroutine's frame, so the
  // reference stays valid for the whole awaited run.
  auto running = run_command(id, call);
  CommandOutcome outcome = co_await std::move(running);
  if (outcome) {
    call.responder.resolve(std::move(*outcome));
  } else {
    call.responder.reject(outcome.error());
  }
}

}  // namespace

bool invoke_dispatcher(CommandCall& call) {
  const std::optional<CommandId> id = match_command(call.name);
  if (!id) return false;
  // Only the responder goes to the lane; the call is not moved and its arguments are not read.
  if (runs_on_kill_switch_lane(*id)) {
    if (auto lane = managed_object<KillSwitchLane>(call)) {
      lane->submit(*id, call.responder);
    } else {
      call.responder.reject(missing_object_text(*id, "kill switch lane"));
    }
    return true;
  }
  // The task is named after the command. After the next line the call has been moved into the
  // task, so it must not be used here again.
  std::string task_name(command_name(*id));
  auto task = answer_task_command(*id, std::move(call));
  halvane::runtime::spawn(halvane::runtime::executor(), std::move(task), std::move(task_name));
  // Returns before the task has run; the answer reaches the page later through the responder.
  return true;
}

}  // namespace halvane_app::commands
