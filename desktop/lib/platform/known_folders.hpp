// The folders where the program keeps its own files.
#pragma once

#include <filesystem>
#include <optional>

namespace halvane::platform {

// The user's roaming application-data folder: the known folder RoamingAppData on Windows; the
// XDG configuration home elsewhere ($XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config). None when the system can't say where it is.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace halvane::platform
