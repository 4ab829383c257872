// The process token's elevation, through GetTokenInformation. Not compiled elsewhere.
#include <windows.h>

#include "platform/elevation.hpp"
#include "platform/unique_handle.hpp"

namespace halvane::platform {

bool process_is_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  const UniqueHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // TokenElevation fills one TOKEN_ELEVATION; size receives the byte count and is not read
  // afterwards.
  if (!::GetTokenInformation(owned.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    return true;
  }
  // TokenIsElevated is a DWORD, and any nonzero value means elevated.
  return elevation.TokenIsElevated != 0;
}

}  // namespace halvane::platform
