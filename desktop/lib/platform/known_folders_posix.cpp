/*
 * Answers both folder calls from the configuration home that user_homes() settled; the plain path
 * is that checked folder's full path.
 */
#include "platform/known_folders.hpp"
#include "platform/user_homes.hpp"

namespace halvane::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto folder = roaming_app_data_folder()) return folder->full();
  return std::nullopt;
}

std::optional<CheckedPath> roaming_app_data_folder() {
  return user_homes().config;
}

}  // namespace halvane::platform
