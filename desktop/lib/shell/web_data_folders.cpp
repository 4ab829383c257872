/*
 * Makes the web engine's data and cache folders, each <home>/<identifier>, through
 * platform::create_directories, and later hands both trees to their owner with
 * platform::give_tree_to_owner. Both functions work through the data folder before the cache one
 * and stop at the first that fails, returning its error prefixed with that folder's path.
 */
#include "shell/web_data_folders.hpp"

#include <string>

namespace halvane::shell {
namespace {

Result<platform::CheckedPath> checked_folder(const platform::CheckedPath& home,
                                             std::string_view identifier) {
  const platform::CheckedPath folder = home / identifier;
  if (auto made = platform::create_directories(folder); !made) {
    return fail("cannot use " + folder.full().string() + ": " + made.error());
  }
  return folder;
}

}  // namespace

Result<WebDataFolders> web_data_folders(const platform::CheckedPath& data_home,
                                        const platform::CheckedPath& cache_home,
                                        std::string_view identifier) {
  auto data = checked_folder(data_home, identifier);
  if (!data) return fail(std::move(data).error());
  auto cache = checked_folder(cache_home, identifier);
  if (!cache) return fail(std::move(cache).error());
  return WebDataFolders{std::move(*data), std::move(*cache)};
}

Result<void> hand_web_data_folders_over(const WebDataFolders& folders) {
  // A failure on the data folder returns at once, so the cache folder is then left as it was.
  for (const platform::CheckedPath* folder : {&folders.data, &folders.cache}) {
    if (auto given = platform::give_tree_to_owner(*folder); !given) {
      return fail("cannot hand " + folder->full().string() + " over: " + given.error());
    }
  }
  return {};
}

}  // namespace halvane::shell
