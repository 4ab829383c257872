// Texts in and out of the Windows API's wide (UTF-16) form, where wchar_t is 16 bits wide.
// Windows only.
#pragma once

#include <string>
#include <string_view>

#include "text/utf16.hpp"

namespace halvane::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = halvane::text::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string from_wide(std::wstring_view wide) {
  return halvane::text::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace halvane::platform
