// How a start-up failure stops the program: its message on the standard error stream, then this
// exit code.
#pragma once

#include <string_view>

namespace halvane_app::lib {

inline constexpr int kStartupFailureExitCode = 101;

// Writes the text and a line end to the standard error stream, at once.
void write_error_line(std::string_view text);

}  // namespace halvane_app::lib
