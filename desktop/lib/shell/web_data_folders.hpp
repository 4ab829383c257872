// Where the web engine keeps the pages' stored data (the page keeps its language there) and its
// cache: a folder named after the application under the user's data home and one under the cache
// home. The engine writes there by path, so each is checked, with the home it lies in, as every
// folder the program writes in (platform::CheckedPath) before it is handed over.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace halvane::shell {

struct WebDataFolders {
  platform::CheckedPath data;
  platform::CheckedPath cache;
};

// <data_home>/<identifier> and <cache_home>/<identifier>, made where they are missing (given to
// the homes' owner, in a run as root with another user's home). Fails with the refusal of a link
// of one user into another's folder, or the system's error, when either can't be had: the engine
// must then keep nothing on disk.
Result<WebDataFolders> web_data_folders(const platform::CheckedPath& data_home,
                                        const platform::CheckedPath& cache_home,
                                        std::string_view identifier);

// Gives the homes' owner, in a run as root with another user's home, what the engine made in the
// two folders as root, so that the user's own runs can use and remove it. Nothing to do
// otherwise. Fails with the system's error for the first folder that could not be handed over.
Result<void> hand_web_data_folders_over(const WebDataFolders& folders);

}  // namespace halvane::shell
