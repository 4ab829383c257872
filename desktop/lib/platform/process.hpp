// Running a console program to its end and collecting what it printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace halvane::platform {

struct ProcessOutput {
  // The program's exit code; none when a signal ended it (never on Windows, where a program that
  // was ended still has a code).
  std::optional<int> exit_code;
  std::string standard_output;
  std::string standard_error;
};

// Starts `program`, looked up through PATH unless it holds a '/', with `arguments` passed as
// they are (no shell is involved, so they may hold blanks, quotes or anything else). Its
// standard input carries `standard_input` and then ends (empty by default). The input is written
// while both output streams are read to their end, all at the same time, so a program that fills
// one of them, or reads its input only after writing, cannot stall; a program that ends without
// reading all of its input is no error. Then the program is waited for.
//
// Only a failure to start the program, to read its output or to wait for it is an error, as
// the system's text (os_error.hpp), e.g. "No such file or directory (os error 2)" for a
// program that PATH doesn't have. How the program ended is in the output, not an error.
//
// On Windows a program without a folder is looked up as the system does for a command line (with
// ".exe" added: this program's folder, the working folder, the system folders, then PATH). It gets
// a command line that its start-up code splits back into exactly `arguments`
// (windows_command_line.hpp; a command it can't write fails with the system's text for
// ERROR_BAD_ARGUMENTS), and it is started with no process-creation flag but the one its handle
// list needs: a console program shares the caller's console, or gets the system's usual one
// when the caller has none. Its two outputs, written in the console's OEM code page as console
// programs do, are given here in UTF-8.
//
// Blocks the calling thread until the program ends. Safe to call from several threads at once:
// no descriptor of one run reaches the program of another.
halvane::Result<ProcessOutput, std::string> run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        std::string_view standard_input = {});

}  // namespace halvane::platform
