#include <windows.h>

#include <memory>
#include <string>

#include "platform/os_error.hpp"
#include "text/utf16.hpp"

namespace halvane::platform {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

// FormatMessageW ends its messages with a line break (and some with a blank before it).
std::u16string without_trailing_blanks(const wchar_t* message, DWORD length) {
  while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
                        message[length - 1] == L' ' || message[length - 1] == L'\t')) {
    --length;
  }
  return std::u16string(message, message + length);
}

}  // namespace

std::string os_error_text(int error_number) {
  wchar_t* raw = nullptr;
  // Language 0: the thread's, then the user's, then the system's, then US English. No inserts
  // are filled in: the system's messages with "%1" are left with it rather than read past.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(raw);
  std::string message;
  if (length > 0 && owned != nullptr) {
    message = halvane::text::utf16_to_utf8(without_trailing_blanks(owned.get(), length));
  }
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace halvane::platform
