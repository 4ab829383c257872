// The folders where the program keeps its own files.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/files.hpp"

namespace halvane::platform {

// The user's roaming application-data folder: the known folder RoamingAppData on Windows; the
// XDG configuration home elsewhere ($XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config), as the start-up settled it (see user_homes.hpp). None when the system can't say
// where it is.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The same folder as the program's own steps reach it: on Windows checked from the folder itself
// down; elsewhere as user_homes.hpp splits the configuration home (from $HOME down when it lies
// under $HOME), given to the home's owner in a run as root.
std::optional<CheckedPath> roaming_app_data_folder();

}  // namespace halvane::platform
