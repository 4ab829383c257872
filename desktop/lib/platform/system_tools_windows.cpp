// The Windows system folder through GetSystemDirectoryW. Not compiled elsewhere.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/os_error.hpp"
#include "platform/system_tools.hpp"
#include "text/utf16.hpp"

namespace halvane::platform {

halvane::Result<std::string, std::string> system_tool_path(std::string_view program) {
  // The first call tells the size with its terminating NUL, the second fills the buffer.
  const UINT size = ::GetSystemDirectoryW(nullptr, 0);
  if (size == 0) return halvane::fail(os_error_text(static_cast<int>(::GetLastError())));
  std::wstring folder(size, L'\0');
  const UINT written = ::GetSystemDirectoryW(folder.data(), size);
  if (written == 0 || written >= size) {
    return halvane::fail(os_error_text(static_cast<int>(::GetLastError())));
  }
  folder.resize(written);
  const std::u16string units(folder.begin(), folder.end());
  return halvane::text::utf16_to_utf8(units) + "\\" + std::string(program);
}

}  // namespace halvane::platform

#endif  // _WIN32
