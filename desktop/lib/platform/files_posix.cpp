#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace halvane::platform {
namespace {

bool is_existing_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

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

halvane::Result<void, std::string> write_file(const std::filesystem::path& file,
                                              std::string_view contents) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return halvane::fail(os_error_text(errno));
  while (!contents.empty()) {
    ssize_t written = ::write(fd.get(), contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return halvane::fail(os_error_text(errno));
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  // A full disk can show up only at close on some file systems.
  if (fd.close_checked() != 0 && errno != EINTR) return halvane::fail(os_error_text(errno));
  return {};
}

halvane::Result<void, std::string> remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return halvane::fail(os_error_text(errno));
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace halvane::platform
