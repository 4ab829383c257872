// File-system steps in the user's own folders, whose failures carry the system's own error text
// (see os_error.hpp). None of them opens or writes through a symbolic link: a file of ours is only
// ever a file we made, and a folder is reached through a link only where the link's owner owns
// the folder it leads to.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace halvane::platform {

#ifndef _WIN32
// The user to whom a run as root gives what it makes in that user's home, so that the user's own
// later runs can use, replace and remove it. POSIX only: a Windows program writes in the folders
// of the user it runs as, and has no counterpart.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const Owner&) const = default;
};
#endif

// A path in two parts: the system's folders above where a user's folders begin (for the user's
// homes, $HOME or the first folder not root's: see user_homes.hpp), which are taken as the system
// gives them, and that folder with everything below it, which the steps below open one folder at
// a time, each relative to the one before
// (openat with O_NOFOLLOW on POSIX), so that a folder swapped for a link midway redirects nothing.
//
// A symbolic link among the checked folders is followed only when the user who owns the link
// (lstat) also owns the folder it leads to (stat), or, at the top of the checked part (an entry of
// the system's folders), when the link is root's (an administrator's /home/ann -> /srv/ann): a
// user's own dotfile link, ~/.config -> ~/dotfiles/config, keeps working, while one user's link
// into another's folder (nobody's
// ~/.config/halvane -> a folder of root's, for a program run as root with that user's home) is
// refused with "<link> is a symbolic link of user <uid> into a folder of user <uid>: not
// followed", and nothing is made, replaced or removed there. On Windows every reparse point counts
// as a link, the owners compared are their security descriptors' owners, and the folders opened
// are held open, unrenamable, until the step is done.
class CheckedPath {
 public:
  // `home` and everything appended to it are checked; the folders above `home` are not. "/" and
  // "." have nothing above them to split off: only what is appended to them is checked.
  static CheckedPath from(const std::filesystem::path& home) {
    std::filesystem::path normal = home.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    if (!normal.has_relative_path() || normal == ".") return CheckedPath(normal, {});
    return CheckedPath(normal.parent_path(), normal.filename());
  }
  // `system_part` taken as it is; `checked_part` (relative; it may be empty) and everything
  // appended to it checked.
  static CheckedPath split(std::filesystem::path system_part, std::filesystem::path checked_part) {
    return CheckedPath(std::move(system_part), std::move(checked_part));
  }

  CheckedPath operator/(const std::filesystem::path& below) const {
    CheckedPath path = *this;
    path.checked_part_ /= below;
    return path;
  }
  CheckedPath parent() const {
    CheckedPath path = *this;
    path.checked_part_ = checked_part_.parent_path();
    return path;
  }

  const std::filesystem::path& system_part() const { return system_part_; }
  const std::filesystem::path& checked_part() const { return checked_part_; }
  std::filesystem::path full() const { return system_part_ / checked_part_; }

#ifndef _WIN32
  // The same path, every folder and file that the steps below make in its checked part given to
  // `owner` (fchown on what they made, never through a link), as a run as root does in another
  // user's home. Paths appended to it keep the owner. POSIX only (see Owner).
  CheckedPath given_to(std::optional<Owner> owner) const {
    CheckedPath path = *this;
    path.owner_ = owner;
    return path;
  }
  const std::optional<Owner>& owner() const {
    return owner_;
  }
#endif

 private:
  CheckedPath(std::filesystem::path system_part, std::filesystem::path checked_part)
      : system_part_(std::move(system_part)), checked_part_(std::move(checked_part)) {}

  std::filesystem::path system_part_;
  std::filesystem::path checked_part_;
#ifndef _WIN32
  std::optional<Owner> owner_;
#endif
};

// What is at a path, the final symbolic link (or, on Windows, reparse point) not followed.
enum class PathKind { absent, regular_file, folder, link, other };

// The kind of `path`. Fails with the system's error when it can't be told, e.g. a folder above
// it that may not be searched, or with the refusal of a link on the way.
halvane::Result<PathKind, std::string> path_kind(const CheckedPath& path);

// Creates `dir` and every missing folder of its checked part. A folder that already exists is
// fine; anything else in the way is the system's error.
halvane::Result<void, std::string> create_directories(const CheckedPath& dir);

// Who may read a file that replace_file() makes.
enum class FileAccess {
  owner_only,  // read and written by its owner alone (0600 on POSIX)
  usual,       // the system's usual for a new file (0666 less the umask on POSIX)
};

// Gives `file` the contents `contents`: they are written to a new temporary file, created
// exclusively (never opened through a link, never one that was there before) in the same folder,
// then renamed over `file` in one step, so a reader sees the old contents or the new, never a
// part. Whatever was at `file` is replaced as an entry of its folder: a link there is replaced
// by the new file and its target is left as it was. A folder at `file` fails (the system's error)
// and is left as it was. On any failure the temporary file is gone again, from the folder it was
// made in.
halvane::Result<void, std::string> replace_file(const CheckedPath& file, std::string_view contents,
                                                FileAccess access);

// Removes the entry at `path` when it is a file or a link: a link itself, never its target. A
// folder is not removed (the system's error); nothing there is the system's error too.
halvane::Result<void, std::string> remove_file(const CheckedPath& path);

#ifndef _WIN32
// POSIX only, for the program's start-up and end (see user_homes.hpp); Windows has no
// counterpart.

// Creates `dir` as create_directories() does and gives the real path of the folder reached, each
// link on the way (one that passed the check) resolved: the folder the libraries can be sent to.
halvane::Result<std::filesystem::path, std::string> create_real_folder(const CheckedPath& dir);

// Gives `dir`'s owner (CheckedPath::given_to) every entry of the folder `dir` and below it that
// belongs to this process's user, the folder itself included: what other programs (the web
// engine's processes) made there as root. A link is given as a link and never followed, a folder
// of anyone else's is not entered. Nothing to do without an owner or without the folder.
halvane::Result<void, std::string> give_tree_to_owner(const CheckedPath& dir);
#endif

// When the entry at `path` (a link itself, never its target) was last written, on the wall clock.
// Fails with the system's error, e.g. for nothing there.
halvane::Result<std::chrono::system_clock::time_point, std::string> modification_time(
    const CheckedPath& path);

}  // namespace halvane::platform
