// Outside text made safe for a log line: a record holds what the box, the page or the user
// sent, but never starts a new line, drives the terminal or grows without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane::text {

// `text` with every control character written as an escape: "\n", "\r" and "\t" for those
// three, "\u{1b}" and the like for the other C0 controls, DEL and the C1 controls (U+0080 to
// U+009F in UTF-8). Every other byte, invalid UTF-8 included, is kept as it is.
std::string escape_controls(std::string_view text);

// How much of one outside text a record keeps, in bytes of its escaped form.
inline constexpr std::size_t kLoggedTextLimit = 300;

// `text` as a record holds it: escaped as escape_controls does, and when the escaped form is
// longer than `limit` bytes, cut to at most `limit` and followed by "… (<n> bytes)", n being
// the length of the whole text before escaping. The cut falls between two escapes or characters,
// never inside one, so the kept part is as valid UTF-8 as the text was.
std::string loggable(std::string_view text, std::size_t limit = kLoggedTextLimit);

}  // namespace halvane::text
