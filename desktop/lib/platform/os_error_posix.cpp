#include <array>
#include <cstring>

#include "platform/os_error.hpp"

namespace halvane::platform {
namespace {

// strerror_r comes in two flavours: the XSI one fills the buffer and returns an int, the GNU one
// returns the message, which may or may not be the buffer. Overloading takes whichever the C
// library declares.
[[maybe_unused]] const char* message_of(int /*xsi_result*/, const char* buffer) {
  return buffer;
}
[[maybe_unused]] const char* message_of(const char* gnu_result, const char* /*buffer*/) {
  return gnu_result;
}

}  // namespace

std::string os_error_text(int error_number) {
  // strerror_r rather than strerror: the message buffer is ours, so threads don't share one.
  std::array<char, 256> buffer{};
  const char* message =
      message_of(strerror_r(error_number, buffer.data(), buffer.size()), buffer.data());
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace halvane::platform
