// The text of an operating-system error as the program shows it: the system's own message, a
// blank and the number in parentheses, e.g. "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace halvane::platform {

// `error_number` is an errno value on POSIX systems, and a system error code as GetLastError()
// gives it on Windows, where the message is the system's own in the user's language.
std::string os_error_text(int error_number);

}  // namespace halvane::platform
