#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_handle.hpp"

namespace halvane::platform {
namespace {

std::string last_error_text() {
  return os_error_text(static_cast<int>(::GetLastError()));
}

bool is_existing_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

halvane::Result<void, std::string> create_directories(const std::filesystem::path& dir) {
  // Create first and climb only when the parent is missing, so that each failure is the one the
  // system gave for the folder that could not be made.
  if (dir.empty()) return {};
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  // A drive's root ("C:\") answers "access denied" rather than "already exists".
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && is_existing_folder(dir)) {
    return {};
  }
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto made = platform::create_directories(parent); !made) return made;
      if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
      error = ::GetLastError();
      // Someone else may have made it meanwhile.
      if (error == ERROR_ALREADY_EXISTS && is_existing_folder(dir)) return {};
    }
  }
  return halvane::fail(os_error_text(static_cast<int>(error)));
}

halvane::Result<void, std::string> write_file(const std::filesystem::path& file,
                                              std::string_view contents) {
  UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return halvane::fail(last_error_text());
  while (!contents.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle.get(), contents.data(), chunk, &written, nullptr)) {
      return halvane::fail(last_error_text());
    }
    contents.remove_prefix(written);
  }
  if (!handle.close_checked()) return halvane::fail(last_error_text());
  return {};
}

halvane::Result<void, std::string> remove_file(const std::filesystem::path& file) {
  if (!::DeleteFileW(file.c_str())) return halvane::fail(last_error_text());
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  // Opening for no access at all follows links (a link whose target is gone can't be opened)
  // and folders need the backup flag.
  UniqueHandle handle(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // As with stat(): a path that can't be reached (a folder we may not look into) counts as
  // absent; a file that another program holds open counts as there.
  return handle.valid() || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace halvane::platform
