/*
 * Turns a failed tool's output into one line for the user: tool_failure() asks first_filled_line()
 * for standard error, then standard output, and otherwise falls back to a status or signal
 * message.
 */
#include "platform/tool_failure.hpp"

#include "text/utf8_lossy.hpp"

namespace halvane::platform {
namespace {

// No '\n' here, since lines are cut at it first; '\r' is here, so a CRLF ending is trimmed away.
constexpr std::string_view kBlanks = " \t\r\f\v";

}  // namespace

std::optional<std::string> first_filled_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::size_t first = line.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      line = line.substr(first);
      // The line goes to the page, which takes only valid UTF-8.
      return halvane::text::decode_utf8_lossy(line.substr(0, line.find_last_not_of(kBlanks) + 1));
    }
    // A last line without '\n' ends the search.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::string> tool_failure(std::string_view program, const ProcessOutput& output) {
  if (output.exit_code == 0) return std::nullopt;
  if (auto line = first_filled_line(output.standard_error)) return line;
  if (auto line = first_filled_line(output.standard_output)) return line;
  // An empty exit code means no status was reported, which is read as a signal.
  if (output.exit_code) {
    return std::string(program) + " exited with status " + std::to_string(*output.exit_code);
  }
  return std::string(program) + " was ended by a signal";
}

}  // namespace halvane::platform
