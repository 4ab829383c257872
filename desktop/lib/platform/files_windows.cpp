#include <windows.h>
// After windows.h, which these need.
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/temporary_name.hpp"
#include "platform/unique_handle.hpp"

namespace halvane::platform {
namespace {

std::string error_text(DWORD error) {
  return os_error_text(static_cast<int>(error));
}
std::string last_error_text() {
  return error_text(::GetLastError());
}

bool is_existing_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The entry itself, a reparse point (a symbolic link, a junction) not followed: opened for its
// attributes only, which no sharing mode of another program refuses; folders need the backup
// flag.
UniqueHandle open_entry(const std::filesystem::path& path) {
  return UniqueHandle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::filesystem::path temporary_beside(const std::filesystem::path& file) {
  std::uint64_t random = 0;
  ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return temporary_name_beside(file, random);
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// A security descriptor that gives the user this process runs for, alone, full control, and
// takes nothing from the folder's own entries: the file's owner alone may read or write it.
class OwnerOnlyDescriptor {
 public:
  // 0, or the error that kept the descriptor from being made.
  DWORD make() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
      return ::GetLastError();
    }
    UniqueHandle token(raw_token);
    DWORD size = 0;
    // The first call only says how much room the user's entry needs, and fails with that.
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint64_t> user_storage(size / sizeof(std::uint64_t) + 1);
    if (!::GetTokenInformation(token.get(), TokenUser, user_storage.data(), size, &size)) {
      return ::GetLastError();
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(user_storage.data());
    LPWSTR raw_sid_text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &raw_sid_text)) return ::GetLastError();
    const std::unique_ptr<wchar_t, LocalFreeDeleter> sid_text(raw_sid_text);
    // Protected ("P"): no entry is inherited from the folder. One entry: full access ("FA")
    // for that user.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text.get()) + L")";
    PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &raw_descriptor, nullptr)) {
      return ::GetLastError();
    }
    descriptor_.reset(raw_descriptor);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_.get();
    attributes_.bInheritHandle = FALSE;
    return 0;
  }

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

halvane::Result<void, std::string> write_all(HANDLE handle, std::string_view contents) {
  while (!contents.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, contents.data(), chunk, &written, nullptr)) {
      return halvane::fail(last_error_text());
    }
    contents.remove_prefix(written);
  }
  return {};
}

}  // namespace

halvane::Result<PathKind, std::string> path_kind(const std::filesystem::path& path) {
  UniqueHandle entry = open_entry(path);
  if (!entry.valid()) {
    const DWORD error = ::GetLastError();
    // A file standing where a folder of the path should be means nothing is there either.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_DIRECTORY) {
      return PathKind::absent;
    }
    return halvane::fail(error_text(error));
  }
  // A device ("NUL", "COM1") or a named pipe opens too, but is no file on a disk, and has no
  // attributes to ask for.
  if (::GetFileType(entry.get()) != FILE_TYPE_DISK) return PathKind::other;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return halvane::fail(last_error_text());
  }
  // Every reparse point counts as a link: whatever it leads to is not a file we made.
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PathKind::link;
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::folder;
  return PathKind::regular_file;
}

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
  return halvane::fail(error_text(error));
}

halvane::Result<void, std::string> replace_file(const std::filesystem::path& file,
                                                std::string_view contents, FileAccess access) {
  OwnerOnlyDescriptor owner_only;
  SECURITY_ATTRIBUTES* security = nullptr;  // the folder's inherited entries
  if (access == FileAccess::owner_only) {
    if (DWORD error = owner_only.make()) return halvane::fail(error_text(error));
    security = owner_only.attributes();
  }

  std::filesystem::path temporary;
  UniqueHandle handle;
  // A name that is taken (by chance or not) is never opened: another is drawn. CREATE_NEW fails
  // on anything there, a link whose target is gone included, and the reparse flag keeps the call
  // from following one.
  for (int attempt = 0; attempt < 8 && !handle.valid(); ++attempt) {
    temporary = temporary_beside(file);
    handle.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid() && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return halvane::fail(last_error_text());
    }
  }
  if (!handle.valid()) return halvane::fail(error_text(ERROR_FILE_EXISTS));

  auto failed = [&temporary](DWORD error) -> halvane::Result<void, std::string> {
    ::DeleteFileW(temporary.c_str());
    return halvane::fail(error_text(error));
  };
  if (auto written = write_all(handle.get(), contents); !written) {
    handle.reset();
    ::DeleteFileW(temporary.c_str());
    return written;
  }
  // On disk before the rename, so that a crash leaves the old contents or the new.
  if (!::FlushFileBuffers(handle.get())) {
    const DWORD error = ::GetLastError();
    handle.reset();
    return failed(error);
  }
  if (!handle.close_checked()) return failed(::GetLastError());
  // The entry at `file` is replaced, a link there too (its target is left alone); a folder there
  // is refused by the system.
  if (!::MoveFileExW(temporary.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed(::GetLastError());
  }
  return {};
}

halvane::Result<void, std::string> remove_file(const std::filesystem::path& path) {
  // DeleteFileW removes a link itself, never its target, and refuses a folder. A link to a
  // folder (a directory symbolic link or a junction) is itself an empty folder entry for the
  // system: RemoveDirectoryW removes it and leaves what it points to alone.
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    auto kind = path_kind(path);
    if (kind && *kind == PathKind::link && ::RemoveDirectoryW(path.c_str())) return {};
  }
  return halvane::fail(error_text(error));
}

}  // namespace halvane::platform
