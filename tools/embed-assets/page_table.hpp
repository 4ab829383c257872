// The page folder turned into the generated source of a static asset table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cpp_source.hpp"

namespace halvane::embed {

struct PageFile {
  std::string key;  // "/" followed by the path inside the folder, "/" separated
  std::vector<std::uint8_t> bytes;
};

// Every regular file under `root`, in key order.
Result<std::vector<PageFile>> read_page_folder(const std::filesystem::path& root);

struct PageTableSummary {
  std::size_t files = 0;
  std::size_t bodies = 0;
  std::size_t original_bytes = 0;
  std::size_t stored_bytes = 0;
  std::size_t script_hashes = 0;
};

// The generated source: each distinct content compressed once with Brotli (and checked to
// decompress to the same bytes), the perfect-hash indexes, the script hashes of every ".js" file
// and each page's inline-script hashes, behind a function named `function` returning the table.
Result<std::string> page_table_source(const std::vector<PageFile>& files,
                                      const QualifiedName& function, PageTableSummary& summary);

}  // namespace halvane::embed
