// What a console program that ran says about its own failure, as one line for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace halvane::platform {

// None when `program` exited with 0. Otherwise its first line of error output that holds more
// than blanks (standard error first, then standard output, which some tools use for their
// errors), without the blanks around it and with U+FFFD in place of anything that isn't UTF-8
// (see process.hpp for the code page of Windows tools); or, when it printed nothing, "<program>
// exited with status <n>" or "<program> was ended by a signal".
std::optional<std::string> tool_failure(std::string_view program, const ProcessOutput& output);

// The first line of `text` that holds more than blanks, without the blanks around it and with
// U+FFFD in place of anything that isn't UTF-8; none when there is no such line.
std::optional<std::string> first_filled_line(std::string_view text);

}  // namespace halvane::platform
