#include "lib/setup_hook.hpp"

#include <string>
#include <utility>

#include "config/compiled_config.hpp"
#include "lib/startup_failure.hpp"
#include "tray/tray.hpp"

namespace halvane_app::lib {

namespace shell = halvane::shell;

namespace {

halvane::Result<shell::Picture> window_icon(std::span<const std::uint8_t> rgba) {
  constexpr int kSize = config::kWindowIconSize;
  constexpr std::size_t kBytes = std::size_t{4} * kSize * kSize;
  if (rgba.size() != kBytes) {
    return halvane::fail("the picture has " + std::to_string(rgba.size()) + " bytes, not " +
                         std::to_string(kBytes) + " (32 by 32 RGBA)");
  }
  return shell::Picture{kSize, kSize, rgba};
}

// A fatal failure inside the running loop: the message, then the loop ends with the start-up
// failure code. What the hook would have done next is not done.
void stop_program(shell::App& app, const SetupPieces& pieces, std::string_view message) {
  pieces.report_failure(message);
  app.exit(kStartupFailureExitCode);
}

}  // namespace

SetupPieces program_setup_pieces() {
  return SetupPieces{config::window_icon_rgba(), start_status_task, write_error_line};
}

halvane::Result<void> setup_hook(shell::App& app, std::shared_ptr<halvane::net::HttpClient> client,
                                 state::DetectorStateHandle state, const SetupPieces& pieces) {
  if (auto made = tray::create_tray(app); !made) {
    if (made.error().kind == tray::CreateTrayError::Kind::shell) {
      return halvane::fail(std::move(made).error().text);
    }
    stop_program(app, pieces, made.error().text);
    return {};
  }

  auto icon = window_icon(pieces.window_icon_rgba);
  if (!icon) {
    stop_program(app, pieces, std::string(kAppIconFailedMessage) + ": " + icon.error());
    return {};
  }

  // Best effort: a window that refuses one of these still opens.
  if (auto window = app.window(kMainWindowLabel)) {
    auto iconed = window->set_icon(*icon);
    auto fixed = window->set_resizable(false);
    auto unmaximizable = window->set_maximizable(false);
    (void)iconed;
    (void)fixed;
    (void)unmaximizable;
  }

  pieces.start_status_task(app, std::move(client), std::move(state));
  return {};
}

}  // namespace halvane_app::lib
