// Folders and links of other users, planted where the program writes, for the tests that show a
// link of one user into another's folder is never followed. Making them needs root (chown,
// lchown); every test that uses them skips with a message otherwise. Test support only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace halvane::testing {

// The account of user "nobody", who owns nothing of the program's.
inline constexpr uid_t kNobody = 65534;

inline bool running_as_root() {
  return ::geteuid() == 0;
}

// Makes `folder` (and what is missing above it) owned by `owner`, readable and writable by its
// owner alone.
inline void make_folder_of(const std::filesystem::path& folder, uid_t owner) {
  std::filesystem::create_directories(folder);
  if (::chown(folder.c_str(), owner, owner) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot hand " + folder.string() + " over");
  }
}

// A symbolic link at `link` to `target`, owned by `owner` as if that user had made it.
inline void plant_link_of(uid_t owner, const std::filesystem::path& target,
                          const std::filesystem::path& link) {
  std::filesystem::create_symlink(target, link);
  if (::lchown(link.c_str(), owner, owner) != 0) {
    throw std::runtime_error("cannot hand " + link.string() + " over");
  }
}

// Every entry under `folder`, a link not followed, with a file's contents (a folder's and a
// link's entry say what they are): two snapshots differ when anything was made, replaced or
// removed there.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      entries[name] = bytes.str();
    }
  }
  return entries;
}

// The refusal for a link of `link_owner` into a folder of `folder_owner`.
inline std::string refusal(const std::filesystem::path& link, uid_t link_owner,
                           uid_t folder_owner) {
  return link.string() + " is a symbolic link of user " + std::to_string(link_owner) +
         " into a folder of user " + std::to_string(folder_owner) + ": not followed";
}

}  // namespace halvane::testing
