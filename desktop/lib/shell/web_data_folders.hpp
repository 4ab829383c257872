// Where the web engine keeps the pages' stored data (the page keeps its language there) and its
// cache: a folder named after the application under the user's data home and one under the cache
// home. The engine writes there by path, so each is checked, with the home it lies in, as every
// folder the program writes in (platform::CheckedPath) before it is handed over.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace halvane::shell {

struct WebDataFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// <data_home>/<identifier> and <cache_home>/<identifier>, made where they are missing. Fails with
// the refusal of a link of one user into another's folder, or the system's error, when either
// can't be had: the engine must then keep nothing on disk.
Result<WebDataFolders> web_data_folders(const std::filesystem::path& data_home,
                                        const std::filesystem::path& cache_home,
                                        std::string_view identifier);

}  // namespace halvane::shell
