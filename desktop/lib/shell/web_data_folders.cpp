#include "shell/web_data_folders.hpp"

#include <string>

#include "platform/files.hpp"

namespace halvane::shell {
namespace {

Result<std::filesystem::path> checked_folder(const std::filesystem::path& home,
                                             std::string_view identifier) {
  const platform::CheckedPath folder = platform::CheckedPath::from(home) / identifier;
  if (auto made = platform::create_directories(folder); !made) {
    return fail("cannot use " + folder.full().string() + ": " + made.error());
  }
  return folder.full();
}

}  // namespace

Result<WebDataFolders> web_data_folders(const std::filesystem::path& data_home,
                                        const std::filesystem::path& cache_home,
                                        std::string_view identifier) {
  auto data = checked_folder(data_home, identifier);
  if (!data) return fail(std::move(data).error());
  auto cache = checked_folder(cache_home, identifier);
  if (!cache) return fail(std::move(cache).error());
  return WebDataFolders{std::move(*data), std::move(*cache)};
}

}  // namespace halvane::shell
