#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/temporary_name.hpp"
#include "platform/unique_fd.hpp"

namespace halvane::platform {
namespace {

bool is_existing_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::filesystem::path temporary_beside(const std::filesystem::path& file) {
  std::uint64_t random = 0;
  while (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    if (errno != EINTR) break;
  }
  return temporary_name_beside(file, random);
}

halvane::Result<void, std::string> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return halvane::fail(os_error_text(errno));
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

halvane::Result<PathKind, std::string> path_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // A file standing where a folder of the path should be means nothing is there either.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::absent;
    return halvane::fail(os_error_text(errno));
  }
  if (S_ISREG(info.st_mode)) return PathKind::regular_file;
  if (S_ISDIR(info.st_mode)) return PathKind::folder;
  if (S_ISLNK(info.st_mode)) return PathKind::link;
  return PathKind::other;
}

halvane::Result<void, std::string> create_directories(const std::filesystem::path& dir) {
  // mkdir first and climb only when the parent is missing, so that each failure is the one the
  // kernel gave for the folder that could not be made.
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == EEXIST && is_existing_folder(dir)) return {};
  if (error == ENOENT) {
    std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto made = platform::create_directories(parent); !made) return made;
      if (::mkdir(dir.c_str(), 0777) == 0) return {};
      error = errno;
      // Someone else may have made it meanwhile.
      if (error == EEXIST && is_existing_folder(dir)) return {};
    }
  }
  return halvane::fail(os_error_text(error));
}

halvane::Result<void, std::string> replace_file(const std::filesystem::path& file,
                                                std::string_view contents, FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
  std::filesystem::path temporary;
  UniqueFd fd;
  // A name that is taken (by chance or not) is never opened: another is drawn.
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temporary = temporary_beside(file);
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() && errno != EEXIST) return halvane::fail(os_error_text(errno));
  }
  if (!fd.valid()) return halvane::fail(os_error_text(EEXIST));

  auto failed = [&temporary](int error) -> halvane::Result<void, std::string> {
    ::unlink(temporary.c_str());
    return halvane::fail(os_error_text(error));
  };
  if (auto written = write_all(fd.get(), contents); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // On disk before the rename, so that a crash leaves the old contents or the new. A full disk
  // can show up only at close on some file systems.
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (fd.close_checked() != 0 && errno != EINTR) return failed(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return failed(errno);
  return {};
}

halvane::Result<void, std::string> remove_file(const std::filesystem::path& path) {
  // unlink never follows a final link and never removes a folder.
  if (::unlink(path.c_str()) != 0) return halvane::fail(os_error_text(errno));
  return {};
}

}  // namespace halvane::platform
