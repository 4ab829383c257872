#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/user_homes.hpp"

namespace halvane::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_path_from_env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): see user_homes()
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value).lexically_normal();
}

// $HOME, or the home folder of the user's account entry when $HOME is unset or not absolute.
std::optional<fs::path> home_dir() {
  if (auto home = absolute_path_from_env("HOME")) return home;

  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    return fs::path(found->pw_dir).lexically_normal();
  }
}

// Without a final separator, so that "/home/ann/" and "/home/ann" compare alike.
fs::path without_final_separator(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// `path` relative to `home` when it lies under it (or is it), else none.
std::optional<fs::path> below(const fs::path& path, const fs::path& home) {
  const fs::path relative = path.lexically_relative(home);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative == "." ? fs::path() : relative;
}

// A home outside $HOME: the folders from "/" down that exist and are root's (a link of root's
// too) are the system's; the checks start at the first one that isn't, or is missing.
CheckedPath split_outside_home(const fs::path& path) {
  fs::path system_part = path.root_path();
  fs::path rest = path.relative_path();
  for (auto step = rest.begin(); step != rest.end(); ++step) {
    const fs::path next = system_part / *step;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0 || info.st_uid != 0) {
      fs::path checked;
      for (auto remaining = step; remaining != rest.end(); ++remaining) checked /= *remaining;
      return CheckedPath::split(system_part, checked);
    }
    system_part = next;
  }
  return CheckedPath::split(system_part, {});
}

// Who gets what a run as root makes in the home: the owner of its top checked folder when that is
// another user.
std::optional<Owner> owner_for(const CheckedPath& home) {
  if (::geteuid() != 0 || home.checked_part().empty()) return std::nullopt;
  const fs::path top = home.system_part() / *home.checked_part().begin();
  struct stat info {};
  if (::stat(top.c_str(), &info) != 0 || info.st_uid == 0) return std::nullopt;
  return Owner{info.st_uid, info.st_gid};
}

std::optional<CheckedPath> checked_home(const char* variable, const fs::path& default_below,
                                        const std::optional<fs::path>& home) {
  std::optional<fs::path> path = absolute_path_from_env(variable);
  if (!path && home) path = *home / default_below;
  if (!path) return std::nullopt;
  *path = without_final_separator(*path);
  std::optional<CheckedPath> split;
  if (home) {
    const fs::path normal_home = without_final_separator(*home);
    if (auto relative = below(*path, normal_home)) {
      split = CheckedPath::from(normal_home);
      if (!relative->empty()) split = *split / *relative;
    }
  }
  if (!split) split = split_outside_home(*path);
  return split->given_to(owner_for(*split));
}

std::atomic<const UserHomes*> settled_homes{nullptr};

}  // namespace

UserHomes user_homes_from_environment() {
  const std::optional<fs::path> home = home_dir();
  return UserHomes{
      checked_home("XDG_CONFIG_HOME", ".config", home),
      checked_home("XDG_DATA_HOME", fs::path(".local") / "share", home),
      checked_home("XDG_CACHE_HOME", ".cache", home),
  };
}

UserHomes user_homes() {
  if (const UserHomes* settled = settled_homes.load(std::memory_order_acquire)) return *settled;
  return user_homes_from_environment();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    PrivateFolder old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  // remove_all takes a link as a link and never follows it.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Result<LibraryHomes> prepare_library_homes(const UserHomes& homes,
                                           const fs::path& temporary_folder) {
  LibraryHomes prepared;
  auto private_home = [&](const char* name) -> Result<fs::path> {
    if (prepared.private_folder.path().empty()) {
      std::string pattern = (temporary_folder / "halvane-homes-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) {
        return fail("cannot make a private folder for the libraries in " +
                    temporary_folder.string() + ": " + os_error_text(errno));
      }
      prepared.private_folder = PrivateFolder(pattern);
    }
    fs::path folder = prepared.private_folder.path() / name;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot make " + folder.string() + ": " + os_error_text(errno));
    }
    return folder;
  };
  auto library_home = [&](const std::optional<CheckedPath>& home,
                          const char* name) -> Result<fs::path> {
    // Root's libraries would leave files of root's in another user's home that nothing hands
    // over (sockets, settings, caches): they get folders of their own.
    if (!home || home->owner()) return private_home(name);
    if (auto real = create_real_folder(*home)) return std::move(*real);
    return private_home(name);
  };
  auto config = library_home(homes.config, "config");
  if (!config) return fail(std::move(config).error());
  auto data = library_home(homes.data, "data");
  if (!data) return fail(std::move(data).error());
  auto cache = library_home(homes.cache, "cache");
  if (!cache) return fail(std::move(cache).error());
  prepared.config = std::move(*config);
  prepared.data = std::move(*data);
  prepared.cache = std::move(*cache);
  return prepared;
}

Result<LibraryHomes> settle_user_homes() {
  if (settled_homes.load(std::memory_order_acquire) != nullptr) {
    return fail("the user's homes are settled already");
  }
  // Kept for the rest of the process: user_homes() hands out copies from any thread.
  static const UserHomes homes = user_homes_from_environment();
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = "/tmp";
  auto prepared = prepare_library_homes(homes, temporary);
  if (!prepared) return prepared;
  // NOLINTBEGIN(concurrency-mt-unsafe): the process has one thread yet
  ::setenv("XDG_CONFIG_HOME", prepared->config.c_str(), 1);
  ::setenv("XDG_DATA_HOME", prepared->data.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", prepared->cache.c_str(), 1);
  // NOLINTEND(concurrency-mt-unsafe)
  settled_homes.store(&homes, std::memory_order_release);
  return prepared;
}

}  // namespace halvane::platform
