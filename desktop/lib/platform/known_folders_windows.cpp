// The Windows build asks the shell's known-folder service. Not compiled elsewhere.
#ifdef _WIN32

#include <windows.h>
// After windows.h, which these two need.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "platform/known_folders.hpp"

namespace halvane::platform {
namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  PWSTR raw = nullptr;
  // No flags, and no token: the folder of the user who runs the program.
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  // The buffer is ours to free whether the call succeeded or not.
  std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
  if (FAILED(result) || owned == nullptr) return std::nullopt;
  return std::filesystem::path(owned.get());
}

std::optional<CheckedPath> roaming_app_data_folder() {
  auto folder = roaming_app_data_dir();
  if (!folder) return std::nullopt;
  return CheckedPath::from(*folder);
}

}  // namespace halvane::platform

#endif  // _WIN32
