#include "platform/windows_command_line.hpp"

#include <string_view>

namespace halvane::platform {
namespace {

constexpr std::string_view kNeedsQuotes = " \t\n\v\"";

void append_argument(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(kNeedsQuotes) == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is doubled and the quote
    // gets one of its own.
    const std::size_t copies = c == '"' ? 2 * backslashes + 1 : backslashes;
    line.append(copies, '\\');
    line += c;
    backslashes = 0;
  }
  // The closing quote follows: the backslashes before it are doubled so that it stays a quote.
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

std::optional<std::string> windows_command_line(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  if (program.empty() || program.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  std::string line;
  // The program's own name ends at the next blank unless it is quoted; backslashes are path
  // separators there, never escapes.
  if (program.find_first_of(" \t") != std::string::npos) {
    line = '"' + program + '"';
  } else {
    line = program;
  }
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    line += ' ';
    append_argument(line, argument);
  }
  return line;
}

}  // namespace halvane::platform
