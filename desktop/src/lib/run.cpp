#include "lib/run.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "api/api_client.hpp"
#include "commands/dispatcher.hpp"
#include "commands/kill_switch_lane.hpp"
#include "context/context.hpp"
#include "context/embedded_page.hpp"
#include "logging/logging.hpp"
#include "platform/user_homes.hpp"
#include "runtime/runtime.hpp"
#include "shell/autostart.hpp"
#include "shell/notifications.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"
#include "state/state.hpp"
#include "text/escape.hpp"
#include "updater/app_updater.hpp"

namespace halvane_app::lib {

namespace shell = halvane::shell;

// The target of the shell's own records: HALVANE_LOG=halvane_app::shell=debug shows when the
// page made its first call.
constexpr std::string_view kShellTarget = "halvane_app::shell";

void write_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

StartupPieces program_startup_pieces() {
  return StartupPieces{
      [] { return api::build_http_client(); },
      []() -> halvane::Result<shell::AppContext> {
        return context::create_app_context(context::embedded_page());
      },
      write_error_line,
      program_setup_pieces(),
  };
}

int run() {
  // Before anything uses GLib or GTK, which read the homes once, and while this is the only
  // thread. The libraries' private folders (if any) go when the program ends.
  auto homes = halvane::platform::settle_user_homes();
  if (!homes) {
    write_error_line(homes.error());
    return kStartupFailureExitCode;
  }
  const int code = run(program_startup_pieces());
  // Whichever way the program ends, its tasks end here, before the exit handlers tear down the
  // libraries (OpenSSL among them) that the run time's threads may still be using.
  halvane::runtime::shutdown();
  return code;
}

int run(StartupPieces pieces) {
  logging::init_logging();
  logging::log_start_record();

  auto client = pieces.build_http_client();
  if (!client) {
    pieces.report_failure(std::string(kHttpClientFailedMessage) + ": " + client.error());
    return kStartupFailureExitCode;
  }
  state::DetectorStateHandle state = state::make_detector_state();
  // The page's kill switch calls wait for the status task's switch-off at start.
  auto kill_switch_lane = std::make_shared<commands::KillSwitchLane>(
      commands::system_kill_switch(), commands::KillSwitchLane::kQueueLimit,
      commands::KillSwitchLane::PageCalls::after_start_switch_off);

  shell::Application application;
  application.plugin(shell::make_notification_plugin())
      .plugin(shell::make_autostart_plugin({std::string(kAutostartArgument)}))
      .plugin(shell::make_opener_plugin(/*handle_link_clicks=*/true))
      .plugin(shell::make_updater_plugin())
      .manage(
          std::make_shared<api::ApiClient>(api::ApiClient{std::string(api::kBoxBaseUrl), *client}))
      .manage(state)
      .manage(kill_switch_lane)
      .manage(std::make_shared<updater::UpdateClient>())
      .setup([client = *client, state, setup = std::move(pieces.setup)](shell::App& app) {
        return setup_hook(app, client, state, setup);
      })
      .command_handler(commands::invoke_dispatcher)
      .on_first_call([](std::string_view command) {
        // The name is the page's: it may be anything.
        logging::logger(kShellTarget)
            ->debug("The page made its first call: {}", halvane::text::loggable(command));
      });

  auto context = pieces.create_context();
  if (!context) {
    pieces.report_failure(context.error());
    return kStartupFailureExitCode;
  }

  auto code = application.run(std::move(*context));
  // The window is gone: kill switch calls still queued or held are dropped and the one running
  // ends; the switch stays as it is.
  kill_switch_lane->close();
  if (!code) {
    pieces.report_failure(std::string(kRunFailedMessage) + ": " + code.error());
    return kStartupFailureExitCode;
  }
  return *code;
}

}  // namespace halvane_app::lib
