#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/temporary_name.hpp"
#include "platform/unique_fd.hpp"

namespace halvane::platform {
namespace {

namespace fs = std::filesystem;

// Why a folder could not be opened: the system's error, or 0 for a link that was refused.
struct FolderError {
  int error = 0;
  std::string text;
};
using OpenedFolder = halvane::Result<UniqueFd, FolderError>;

FolderError os_failure(int error) {
  return FolderError{error, os_error_text(error)};
}

// An O_PATH descriptor is enough for every *at step, and needs no right to read the folder.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The folder that a link leads to, when the link's owner owns it too; and, for an entry of the
// system's folders (`systems_entry`: the top of the checked part), when the link is root's, since
// only the system's administrator can have put it there (/home/ann -> /srv/ann). `link` is what
// lstat said of it before; a link swapped since then (a new inode) is looked at again by the
// caller (EAGAIN).
OpenedFolder follow_link(int parent, const fs::path& name, const struct stat& link,
                         const fs::path& shown, bool systems_entry) {
  UniqueFd target(::openat(parent, name.c_str(), kFolderFlags));
  if (!target.valid()) return halvane::fail(os_failure(errno));
  struct stat folder {};
  if (::fstat(target.get(), &folder) != 0) return halvane::fail(os_failure(errno));
  struct stat again {};
  if (::fstatat(parent, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(again.st_mode) || again.st_ino != link.st_ino || again.st_dev != link.st_dev) {
    return halvane::fail(os_failure(EAGAIN));
  }
  if (link.st_uid != folder.st_uid && !(systems_entry && link.st_uid == 0)) {
    return halvane::fail(FolderError{
        0, shown.string() + " is a symbolic link of user " + std::to_string(link.st_uid) +
               " into a folder of user " + std::to_string(folder.st_uid) + ": not followed"});
  }
  return target;
}

// What a folder that a step made is given to, if anyone.
using NewOwner = std::optional<Owner>;

// The folder `name` in `parent` (reached at `shown`, for the texts), made first when it is
// missing and `create` says so, and then given to `owner`. `first` for the top of the checked
// part, an entry of the system's folders.
OpenedFolder open_step(int parent, const fs::path& name, const fs::path& shown, bool create,
                       bool first, bool last, const NewOwner& owner) {
  bool made = false;
  // A few rounds for a folder that someone else makes, removes or swaps at the same time.
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd next(::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (next.valid()) {
      // The folder itself, through the descriptor: an O_PATH one needs AT_EMPTY_PATH.
      if (made && owner && ::fchownat(next.get(), "", owner->uid, owner->gid, AT_EMPTY_PATH) != 0) {
        return halvane::fail(os_failure(errno));
      }
      return next;
    }
    const int error = errno;
    if (error == ENOENT && create) {
      if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return halvane::fail(os_failure(errno));
      }
      continue;
    }
    // A link opened with O_NOFOLLOW|O_PATH|O_DIRECTORY fails with ENOTDIR (ELOOP without
    // O_PATH): only a look at the entry tells a link from a file.
    if (error != ENOTDIR && error != ELOOP) return halvane::fail(os_failure(error));
    struct stat entry {};
    if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return halvane::fail(os_failure(errno));
    }
    if (!S_ISLNK(entry.st_mode)) {
      // As mkdir -p says it: the folder to make is taken by a file, or one above it is a file.
      return halvane::fail(os_failure(create && last ? EEXIST : ENOTDIR));
    }
    auto followed = follow_link(parent, name, entry, shown, first);
    if (followed || followed.error().error != EAGAIN) return followed;
  }
  return halvane::fail(os_failure(EAGAIN));
}

bool is_existing_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the system's folders above a home that are missing, as the system gives their path.
// mkdir first and climb only when the parent is missing, so that each failure is the one the
// kernel gave for the folder that could not be made.
int make_system_folders(const fs::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == EEXIST && is_existing_folder(dir)) return 0;
  if (error == ENOENT) {
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (const int above = make_system_folders(parent)) return above;
      if (::mkdir(dir.c_str(), 0777) == 0) return 0;
      error = errno;
      // Someone else may have made it meanwhile.
      if (error == EEXIST && is_existing_folder(dir)) return 0;
    }
  }
  return error;
}

// The folder `dir`, its checked part opened one folder at a time.
OpenedFolder open_folder(const CheckedPath& dir, bool create) {
  const fs::path& system_part = dir.system_part();
  const char* top = system_part.empty() ? "." : system_part.c_str();
  UniqueFd folder(::open(top, kFolderFlags));
  if (!folder.valid() && errno == ENOENT && create) {
    if (const int error = make_system_folders(system_part)) return halvane::fail(os_failure(error));
    folder.reset(::open(top, kFolderFlags));
  }
  if (!folder.valid()) return halvane::fail(os_failure(errno));
  fs::path shown = system_part;
  const fs::path& checked = dir.checked_part();
  bool first = true;
  for (auto step = checked.begin(); step != checked.end(); ++step) {
    if (step->empty() || *step == ".") continue;
    shown /= *step;
    auto next = open_step(folder.get(), *step, shown, create, std::exchange(first, false),
                          std::next(step) == checked.end(), dir.owner());
    if (!next) return next;
    folder = std::move(*next);
  }
  return folder;
}

// The folder that holds `path`, and the name of `path` in it.
struct Entry {
  UniqueFd folder;
  fs::path name;
};

halvane::Result<Entry, FolderError> open_entry(const CheckedPath& path) {
  fs::path name = path.checked_part().filename();
  if (name.empty() || name == "." || name == "..") return halvane::fail(os_failure(EINVAL));
  auto folder = open_folder(path.parent(), /*create=*/false);
  if (!folder) return halvane::fail(std::move(folder).error());
  return Entry{std::move(*folder), std::move(name)};
}

std::string temporary_name_for(const fs::path& name) {
  std::uint64_t random = 0;
  while (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    if (errno != EINTR) break;
  }
  return temporary_name_beside(name, random).string();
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

// Every folder below a tree's top that give_tree_to_owner enters, at most this deep: the web
// engine's trees are a few folders deep; a deeper one is no tree of the program's.
constexpr int kTreeDepthLimit = 32;

// Gives `owner` each entry of the folder `folder` that belongs to `ours`, and goes into each
// folder among them. A folder that can't be read is the system's error; the walk goes on with
// the others and the first error is returned.
int give_entries(int folder, const Owner& owner, uid_t ours, int depth) {
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return errno;
  DIR* raw = ::fdopendir(listing.get());
  if (raw == nullptr) return errno;
  listing.release();  // the stream owns it now
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(raw, ::closedir);
  int first_error = 0;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && first_error == 0) first_error = errno;
      continue;
    }
    if (info.st_uid != ours) continue;
    if (::fchownat(folder, entry->d_name, owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && first_error == 0) first_error = errno;
      continue;
    }
    if (!S_ISDIR(info.st_mode) || depth >= kTreeDepthLimit) continue;
    // The folder that was looked at, not one swapped in for it since.
    UniqueFd below(::openat(folder, entry->d_name, kFolderFlags | O_NOFOLLOW));
    struct stat opened {};
    if (!below.valid() || ::fstat(below.get(), &opened) != 0 || opened.st_ino != info.st_ino ||
        opened.st_dev != info.st_dev) {
      continue;
    }
    if (const int error = give_entries(below.get(), owner, ours, depth + 1); first_error == 0) {
      first_error = error;
    }
  }
  return first_error;
}

}  // namespace

halvane::Result<PathKind, std::string> path_kind(const CheckedPath& path) {
  auto entry = open_entry(path);
  if (!entry) {
    // A file standing where a folder of the path should be means nothing is there either.
    if (entry.error().error == ENOENT || entry.error().error == ENOTDIR) return PathKind::absent;
    return halvane::fail(std::move(entry).error().text);
  }
  struct stat info {};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::absent;
    return halvane::fail(os_error_text(errno));
  }
  if (S_ISREG(info.st_mode)) return PathKind::regular_file;
  if (S_ISDIR(info.st_mode)) return PathKind::folder;
  if (S_ISLNK(info.st_mode)) return PathKind::link;
  return PathKind::other;
}

halvane::Result<void, std::string> create_directories(const CheckedPath& dir) {
  if (auto opened = open_folder(dir, /*create=*/true); !opened) {
    return halvane::fail(std::move(opened).error().text);
  }
  return {};
}

halvane::Result<void, std::string> replace_file(const CheckedPath& file, std::string_view contents,
                                                FileAccess access) {
  auto entry = open_entry(file);
  if (!entry) return halvane::fail(std::move(entry).error().text);
  const int folder = entry->folder.get();
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
  std::string temporary;
  UniqueFd fd;
  // A name that is taken (by chance or not) is never opened: another is drawn.
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temporary = temporary_name_for(entry->name);
    fd.reset(::openat(folder, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() && errno != EEXIST) return halvane::fail(os_error_text(errno));
  }
  if (!fd.valid()) return halvane::fail(os_error_text(EEXIST));

  // Every step is relative to the folder opened above: the temporary is removed from the folder
  // it was made in, wherever that folder's path leads by now.
  auto failed = [folder, &temporary](int error) -> halvane::Result<void, std::string> {
    ::unlinkat(folder, temporary.c_str(), 0);
    return halvane::fail(os_error_text(error));
  };
  if (const auto& owner = file.owner(); owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0) {
    return failed(errno);
  }
  if (auto written = write_all(fd.get(), contents); !written) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return written;
  }
  // On disk before the rename, so that a crash leaves the old contents or the new. A full disk
  // can show up only at close on some file systems.
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (fd.close_checked() != 0 && errno != EINTR) return failed(errno);
  if (::renameat(folder, temporary.c_str(), folder, entry->name.c_str()) != 0) {
    return failed(errno);
  }
  return {};
}

halvane::Result<void, std::string> remove_file(const CheckedPath& path) {
  auto entry = open_entry(path);
  if (!entry) return halvane::fail(std::move(entry).error().text);
  // unlinkat without AT_REMOVEDIR never follows a final link and never removes a folder.
  if (::unlinkat(entry->folder.get(), entry->name.c_str(), 0) != 0) {
    return halvane::fail(os_error_text(errno));
  }
  return {};
}

halvane::Result<fs::path, std::string> create_real_folder(const CheckedPath& dir) {
  auto opened = open_folder(dir, /*create=*/true);
  if (!opened) return halvane::fail(std::move(opened).error().text);
  // The kernel's name of the folder that the descriptor holds, every link resolved.
  std::error_code error;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(opened->get()), error);
  if (error) return halvane::fail(os_error_text(error.value()));
  return real;
}

halvane::Result<void, std::string> give_tree_to_owner(const CheckedPath& dir) {
  const auto& owner = dir.owner();
  if (!owner) return {};
  auto opened = open_folder(dir, /*create=*/false);
  if (!opened) {
    if (opened.error().error == ENOENT) return {};
    return halvane::fail(std::move(opened).error().text);
  }
  const uid_t ours = ::geteuid();
  struct stat top {};
  if (::fstat(opened->get(), &top) != 0) return halvane::fail(os_error_text(errno));
  if (top.st_uid == ours &&
      ::fchownat(opened->get(), "", owner->uid, owner->gid, AT_EMPTY_PATH) != 0) {
    return halvane::fail(os_error_text(errno));
  }
  if (top.st_uid != ours && top.st_uid != owner->uid) return {};
  if (const int error = give_entries(opened->get(), *owner, ours, 0)) {
    return halvane::fail(os_error_text(error));
  }
  return {};
}

halvane::Result<std::chrono::system_clock::time_point, std::string> modification_time(
    const CheckedPath& path) {
  auto entry = open_entry(path);
  if (!entry) return halvane::fail(std::move(entry).error().text);
  struct stat info {};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return halvane::fail(os_error_text(errno));
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace halvane::platform
