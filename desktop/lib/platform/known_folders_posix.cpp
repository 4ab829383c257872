#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/known_folders.hpp"

namespace halvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_path_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $HOME, or the home folder of the user's account entry when $HOME is unset or not absolute.
std::optional<std::filesystem::path> home_dir() {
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
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto config_home = absolute_path_from_env("XDG_CONFIG_HOME")) return config_home;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace halvane::platform
