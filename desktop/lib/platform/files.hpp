// File-system steps whose failures carry the system's own error text (see os_error.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane::platform {

// Creates `dir` and every missing folder above it. A folder that already exists is fine;
// anything else in the way is the system's error.
halvane::Result<void, std::string> create_directories(const std::filesystem::path& dir);

// Creates `file`, or empties it when it exists, and writes `contents` into it.
halvane::Result<void, std::string> write_file(const std::filesystem::path& file,
                                              std::string_view contents);

// Deletes the file (not a folder) at `file`.
halvane::Result<void, std::string> remove_file(const std::filesystem::path& file);

// Whether anything, following symbolic links, exists at `path`.
bool path_exists(const std::filesystem::path& path);

}  // namespace halvane::platform
