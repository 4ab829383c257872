#include "shell/tray_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::shell {

namespace {

constexpr std::string_view kPrefix = "halvane-tray-";
constexpr std::size_t kRandomPartLength = 6;  // the XXXXXX of the template

// The process id in "halvane-tray-<pid>-XXXXXX", or none for any other name.
std::optional<pid_t> owner_pid(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != kRandomPartLength) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(0, dash);
  if (digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Gone only when the system says there is no such process; a process of another user
// (EPERM) is alive.
bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Empties and removes the folder `name` of `parent`, opened without following a link and
// checked to be this user's; a subfolder inside (which the program never makes) keeps it whole.
bool remove_folder(int parent, const char* name) {
  Descriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return false;
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    return false;
  }
  DIR* listing = ::fdopendir(folder.get());
  if (listing == nullptr) return false;
  const int fd = folder.release();  // the listing owns it now
  std::vector<std::string> files;
  bool only_files = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    struct stat inside {};
    if (::fstatat(fd, entry->d_name, &inside, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(inside.st_mode)) {
      only_files = false;
      break;
    }
    files.emplace_back(file);
  }
  if (!only_files) {
    // Not what the program leaves: kept whole rather than half emptied.
    ::closedir(listing);
    return false;
  }
  for (const std::string& file : files) {
    // A link is removed as a link, never followed.
    (void)::unlinkat(fd, file.c_str(), 0);
  }
  ::closedir(listing);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

std::string tray_folder_template() {
  return std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
}

int remove_abandoned_tray_folders(const std::filesystem::path& temporary_folder) {
  Descriptor parent(::open(temporary_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return 0;
  const int copy = ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return 0;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return 0;
  }
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(listing)) {
    const auto pid = owner_pid(entry->d_name);
    if (!pid || *pid == ::getpid()) continue;
    struct stat status {};
    if (::fstatat(parent.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) continue;
    if (process_gone(*pid)) abandoned.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  int removed = 0;
  for (const std::string& name : abandoned) {
    if (remove_folder(parent.get(), name.c_str())) ++removed;
  }
  return removed;
}

}  // namespace halvane::shell
