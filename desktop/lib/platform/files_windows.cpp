#include <windows.h>
// After windows.h, which these need.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/temporary_name.hpp"
#include "platform/unique_handle.hpp"
#include "platform/wide_text.hpp"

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
UniqueHandle open_attributes(const std::filesystem::path& path) {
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

// Why a folder could not be held: the system's error, or 0 for a link that was refused.
struct FolderError {
  DWORD error = 0;
  std::string text;
};

FolderError os_failure(DWORD error) {
  return FolderError{error, error_text(error)};
}

// The folders of a checked path, held open until the step is done. Opened without
// FILE_SHARE_DELETE, none of them can be renamed, removed or swapped for a link meanwhile, so the
// path that the step then uses leads where the checks went.
using HeldFolders = std::vector<UniqueHandle>;

// A folder entry itself (a reparse point not followed) or, with `follow`, what it leads to; with
// the right to read its owner.
UniqueHandle hold(const std::filesystem::path& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

// The owner of what `handle` holds, as its security descriptor says, in the "S-1-..." form;
// empty when it can't be read.
std::string owner_of(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &raw_descriptor) != ERROR_SUCCESS) {
    return {};
  }
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw_descriptor);
  LPWSTR raw_text = nullptr;
  if (owner == nullptr || !::ConvertSidToStringSidW(owner, &raw_text)) return {};
  const std::unique_ptr<wchar_t, LocalFreeDeleter> text(raw_text);
  return from_wide(text.get());
}

// Holds the folder at `path`, made first when it is missing and `create` says so; a reparse
// point is followed only into a folder of its own owner, and both are held.
halvane::Result<void, FolderError> hold_step(const std::filesystem::path& path, bool create,
                                             bool last, HeldFolders& held) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueHandle entry = hold(path, /*follow=*/false);
    if (!entry.valid()) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return halvane::fail(os_failure(error));
      }
      // A folder of the path is missing.
      if (!create) return halvane::fail(os_failure(ERROR_PATH_NOT_FOUND));
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return halvane::fail(os_failure(::GetLastError()));
      }
      continue;
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) {
      return halvane::fail(os_failure(::GetLastError()));
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // As CreateDirectoryW says it: the folder to make is taken by a file, or one above it
        // is a file.
        return halvane::fail(
            os_failure(create && last ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND));
      }
      held.push_back(std::move(entry));
      return {};
    }
    UniqueHandle target = hold(path, /*follow=*/true);
    if (!target.valid()) return halvane::fail(os_failure(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION reached{};
    if (!::GetFileInformationByHandle(target.get(), &reached)) {
      return halvane::fail(os_failure(::GetLastError()));
    }
    if ((reached.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return halvane::fail(os_failure(ERROR_DIRECTORY));
    }
    const std::string link_owner = owner_of(entry.get());
    const std::string folder_owner = owner_of(target.get());
    if (link_owner.empty() || link_owner != folder_owner) {
      return halvane::fail(FolderError{
          0, path.string() + " is a symbolic link of user " +
                 (link_owner.empty() ? "(unknown)" : link_owner) + " into a folder of user " +
                 (folder_owner.empty() ? "(unknown)" : folder_owner) + ": not followed"});
    }
    held.push_back(std::move(entry));
    held.push_back(std::move(target));
    return {};
  }
  return halvane::fail(os_failure(ERROR_SHARING_VIOLATION));
}

// Makes the system's folders above a home that are missing, by their path: 0, or the error.
DWORD make_system_folders(const std::filesystem::path& dir) {
  // Create first and climb only when the parent is missing, so that each failure is the one the
  // system gave for the folder that could not be made.
  if (dir.empty()) return 0;
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  DWORD error = ::GetLastError();
  // A drive's root ("C:\") answers "access denied" rather than "already exists".
  if ((error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && is_existing_folder(dir)) {
    return 0;
  }
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (const DWORD above = make_system_folders(parent)) return above;
      if (::CreateDirectoryW(dir.c_str(), nullptr)) return 0;
      error = ::GetLastError();
      // Someone else may have made it meanwhile.
      if (error == ERROR_ALREADY_EXISTS && is_existing_folder(dir)) return 0;
    }
  }
  return error;
}

// Holds every folder of `dir`'s checked part, one after the other.
halvane::Result<HeldFolders, FolderError> hold_folders(const CheckedPath& dir, bool create) {
  const std::filesystem::path& system_part = dir.system_part();
  if (create && !system_part.empty() && !is_existing_folder(system_part)) {
    if (const DWORD error = make_system_folders(system_part))
      return halvane::fail(os_failure(error));
  }
  HeldFolders held;
  std::filesystem::path at = system_part;
  const std::filesystem::path& checked = dir.checked_part();
  for (auto step = checked.begin(); step != checked.end(); ++step) {
    if (step->empty() || *step == ".") continue;
    at /= *step;
    auto holding = hold_step(at, create, std::next(step) == checked.end(), held);
    if (!holding) return halvane::fail(std::move(holding).error());
  }
  return held;
}

// The folders above `path` held, or why not.
halvane::Result<HeldFolders, FolderError> hold_folders_above(const CheckedPath& path) {
  const std::filesystem::path name = path.checked_part().filename();
  if (name.empty() || name == "." || name == "..") {
    return halvane::fail(os_failure(ERROR_INVALID_NAME));
  }
  return hold_folders(path.parent(), /*create=*/false);
}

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

halvane::Result<PathKind, std::string> path_kind(const CheckedPath& checked) {
  auto held = hold_folders_above(checked);
  if (!held) {
    // A file standing where a folder of the path should be means nothing is there either.
    if (held.error().error == ERROR_PATH_NOT_FOUND) return PathKind::absent;
    return halvane::fail(std::move(held).error().text);
  }
  const std::filesystem::path path = checked.full();
  UniqueHandle entry = open_attributes(path);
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

halvane::Result<void, std::string> create_directories(const CheckedPath& dir) {
  if (auto held = hold_folders(dir, /*create=*/true); !held) {
    return halvane::fail(std::move(held).error().text);
  }
  return {};
}

halvane::Result<void, std::string> replace_file(const CheckedPath& checked,
                                                std::string_view contents, FileAccess access) {
  auto held = hold_folders_above(checked);
  if (!held) return halvane::fail(std::move(held).error().text);
  const std::filesystem::path file = checked.full();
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

halvane::Result<void, std::string> remove_file(const CheckedPath& checked) {
  auto held = hold_folders_above(checked);
  if (!held) return halvane::fail(std::move(held).error().text);
  const std::filesystem::path path = checked.full();
  // DeleteFileW removes a link itself, never its target, and refuses a folder. A link to a
  // folder (a directory symbolic link or a junction) is itself an empty folder entry for the
  // system: RemoveDirectoryW removes it and leaves what it points to alone.
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    auto kind = path_kind(checked);
    if (kind && *kind == PathKind::link && ::RemoveDirectoryW(path.c_str())) return {};
  }
  return halvane::fail(error_text(error));
}

halvane::Result<std::chrono::system_clock::time_point, std::string> modification_time(
    const CheckedPath& checked) {
  auto held = hold_folders_above(checked);
  if (!held) return halvane::fail(std::move(held).error().text);
  UniqueHandle entry = open_attributes(checked.full());
  if (!entry.valid()) return halvane::fail(last_error_text());
  FILETIME written{};
  if (!::GetFileTime(entry.get(), nullptr, nullptr, &written)) {
    return halvane::fail(last_error_text());
  }
  // Hundreds of nanoseconds since 1601, which lies 11,644,473,600 seconds before 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          Ticks(static_cast<std::int64_t>(ticks)) - std::chrono::seconds(11644473600LL)));
}

}  // namespace halvane::platform
