// Reads what a helper process prints first (a display number, a bus address, a port) from the
// read end of a pipe, waiting at most ten seconds between bytes. Test support only.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace halvane::testing {

// The first line without its line end, or none when the writer printed no whole line in time.
// Closes `fd` either way.
inline std::optional<std::string> read_first_line(int fd) {
  std::string printed;
  pollfd wait{fd, POLLIN, 0};
  while (printed.find('\n') == std::string::npos && ::poll(&wait, 1, 10000) > 0) {
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto end = printed.find('\n');
  if (end == std::string::npos) return std::nullopt;
  printed.erase(end);
  return printed;
}

}  // namespace halvane::testing
