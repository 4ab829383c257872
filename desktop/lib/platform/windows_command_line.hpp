// The one command line that Windows hands a new program, built from its name and arguments so
// that the program's start-up code (CommandLineToArgvW and the C run time's own reading, which
// agree) splits it back into exactly these arguments. Kept apart from starting programs so that
// it is checked on every system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvane::platform {

// An argument that is not empty and holds no blank, tab, line break or double quote goes in as
// it is; any other is put in double quotes, with its quotes and the backslashes before them or
// before the closing quote escaped. So a command whose arguments hold no blank is the program
// and its arguments joined by blanks, without quotes.
//
// None when the command can't be written: an empty program name, one holding a double quote (the
// first word is read without escapes), or a NUL character anywhere.
std::optional<std::string> windows_command_line(const std::string& program,
                                                const std::vector<std::string>& arguments);

}  // namespace halvane::platform
