// Outside text made safe for a log line: a record holds what the box, the page or the user
// sent, but never starts a new line or drives the terminal.
#pragma once

#include <string>
#include <string_view>

namespace halvane::text {

// `text` with every control character written as an escape: "\n", "\r" and "\t" for those
// three, "\u{1b}" and the like for the other C0 controls, DEL and the C1 controls (U+0080 to
// U+009F in UTF-8). Every other byte, invalid UTF-8 included, is kept as it is.
std::string escape_controls(std::string_view text);

}  // namespace halvane::text
