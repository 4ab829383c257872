// The application context: the configuration, the package information, the window icon, the
// permissions of the shell's built-in commands and the embedded page, put together from
// compiled-in values on a thread of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "assets/table.hpp"
#include "base/result.hpp"
#include "context/named_thread.hpp"
#include "shell_api/context.hpp"

namespace halvane_app::context {

// The context thread: 8 MiB of stack and a fixed name. The system keeps the first 15
// characters of the name, "halvane-context".
inline constexpr std::size_t kContextThreadStackSize = std::size_t{8} << 20;
inline constexpr std::string_view kContextThreadName = "halvane-context-generated-create";

// The messages of a context that could not be built; the program prints the one it gets and
// exits with code 101.
inline constexpr std::string_view kThreadNotStartedMessage =
    "unable to create thread with 8MiB stack";  // then ": " and the system's reason
inline constexpr std::string_view kContextPanickedMessage =
    "the generated context panicked during creation";
inline constexpr int kContextFailureExitCode = 101;

// The target of the debug record written for each fallback of the page's asset lookup.
inline constexpr std::string_view kAssetsLogTarget = "halvane::assets";

// Builds every part of the context from compiled-in values. It has no error result: a
// compiled-in value that doesn't read (which the tests rule out) throws std::runtime_error.
halvane::shell::AppContext build_app_context(halvane::assets::AssetTable assets);

// The body of the context thread.
halvane::shell::AppContext context_thread_main(halvane::assets::AssetTable assets);

// Runs context_thread_main on the context thread and waits for it. The error is the whole text
// to write to the standard error stream before exiting with kContextFailureExitCode: either
// "unable to create thread with 8MiB stack: <reason>", or, when building failed on the thread,
// the failure's own report on one line ("thread 'halvane-context-generated-create' failed:
// <what>") followed by a line with kContextPanickedMessage.
halvane::Result<halvane::shell::AppContext> create_app_context(halvane::assets::AssetTable assets);

// The text create_app_context gives for a failure of the context thread.
std::string context_failure_text(const ThreadFailure& failure);

}  // namespace halvane_app::context
