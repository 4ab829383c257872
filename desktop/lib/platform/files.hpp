// File-system steps whose failures carry the system's own error text (see os_error.hpp). None of
// them opens or writes through a symbolic link: a file of ours is only ever a file we made.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane::platform {

// What is at a path, the final symbolic link (or, on Windows, reparse point) not followed.
enum class PathKind { absent, regular_file, folder, link, other };

// The kind of `path`. Fails with the system's error when it can't be told, e.g. a folder above
// it that may not be searched.
halvane::Result<PathKind, std::string> path_kind(const std::filesystem::path& path);

// Creates `dir` and every missing folder above it. A folder that already exists is fine;
// anything else in the way is the system's error.
halvane::Result<void, std::string> create_directories(const std::filesystem::path& dir);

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
// and is left as it was. On any failure the temporary file is gone again.
halvane::Result<void, std::string> replace_file(const std::filesystem::path& file,
                                                std::string_view contents, FileAccess access);

// Removes the entry at `path` when it is a file or a link: a link itself, never its target. A
// folder is not removed (the system's error); nothing there is the system's error too.
halvane::Result<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace halvane::platform
