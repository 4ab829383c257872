// What the shell runs once its event loop is ready: the tray icon, the main window's icon and
// settings, and the status task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "shell/shell.hpp"
#include "state/state.hpp"

namespace halvane_app::lib {

inline constexpr std::string_view kAppIconFailedMessage = "Failed to load app icon";
inline constexpr std::string_view kMainWindowLabel = "main";

// Starts the status task for the rest of the process, handing it the application, the HTTP
// client and the detector state.
using StatusTaskStarter = std::function<void(
    halvane::shell::App&, std::shared_ptr<halvane::net::HttpClient>, state::DetectorStateHandle)>;

// The program's own: detector_task on the run time, with the application's events and tray.
void start_status_task(halvane::shell::App& app, std::shared_ptr<halvane::net::HttpClient> client,
                       state::DetectorStateHandle state);

struct SetupPieces {
  // The window icon: 32 by 32 RGBA pixels, compiled in.
  std::span<const std::uint8_t> window_icon_rgba;
  StatusTaskStarter start_status_task;
  // Writes one line of a fatal failure (to the standard error stream).
  std::function<void(std::string_view)> report_failure;
};

SetupPieces program_setup_pieces();

// The hook, on the main thread. A tray that can't be made is returned as the error (the shell
// prints it and stops); a compiled-in picture that doesn't decode stops the program with its own
// message and kStartupFailureExitCode. Without a window "main" the window steps are skipped.
halvane::Result<void> setup_hook(halvane::shell::App& app,
                                 std::shared_ptr<halvane::net::HttpClient> client,
                                 state::DetectorStateHandle state, const SetupPieces& pieces);

}  // namespace halvane_app::lib
