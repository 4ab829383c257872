// The program's start-up: the logger, the HTTP client for the box, the shared detector state, the
// application assembled in the shell, its context built on a thread of its own, and the event
// loop, which runs until the program ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lib/setup_hook.hpp"
#include "lib/startup_failure.hpp"
#include "net/http_client.hpp"
#include "shell_api/context.hpp"

namespace halvane_app::lib {

// The one argument of the launch-at-login entry; nothing reads it.
inline constexpr std::string_view kAutostartArgument = "--minimized";

inline constexpr std::string_view kHttpClientFailedMessage = "Failed to build HTTP client";
inline constexpr std::string_view kRunFailedMessage = "error while running the application";

// Starts the program and runs it to its end, the run time's tasks included; the value is the
// process's exit code: the shell's (0 after "Quitter", the last window closed or a SIGTERM, SIGINT
// or SIGHUP), or kStartupFailureExitCode.
int run();

// What run() takes from outside, so that tests can put a failure at each step.
struct StartupPieces {
  std::function<halvane::Result<std::shared_ptr<halvane::net::HttpClient>, std::string>()>
      build_http_client;
  // The application context, or the whole text to print when it can't be built.
  std::function<halvane::Result<halvane::shell::AppContext>()> create_context;
  // Writes one line of a fatal failure (to the standard error stream).
  std::function<void(std::string_view)> report_failure;
  SetupPieces setup;
};

// The program's own pieces.
StartupPieces program_startup_pieces();

int run(StartupPieces pieces);

}  // namespace halvane_app::lib
