// Lexical path helpers of the path:* built-in commands, POSIX style ("/" separators). They touch
// no file; only resolve() reads the current folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::shell::paths {

// "." and ".." resolved, repeated separators collapsed; a trailing separator is kept; "" is ".".
std::string normalize(std::string_view path);
// The non-empty parts joined by "/" and normalised; no parts gives ".".
std::string join(const std::vector<std::string>& parts);
// Joined from the right until a part is absolute, on top of `current_folder`; normalised, with no
// trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view current_folder);
// The last part, without trailing separators; `suffix` is removed when the name ends with it and
// is longer than it.
std::string basename(std::string_view path, std::optional<std::string_view> suffix = {});
// Everything before the last part: "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// The last part's extension from its last "." on; "" when there is none or the name starts with
// its only ".".
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace halvane::shell::paths
