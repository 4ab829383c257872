// The embedded page files as static data: a small record of references that the generated
// source fills in at build time. Nothing here owns memory or reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvane::assets {

// One displacement pair of a perfect-hash index (see perfect_hash.hpp).
struct Displacement {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// A perfect-hash index over a fixed set of keys: the hash key and one displacement pair per
// bucket. The indexed entries are stored in the order of the slots it computes.
struct StaticIndex {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
};

// One stored file body: its Brotli stream and the length it decompresses to. Files with
// identical contents share one body.
struct StoredBody {
  std::span<const std::uint8_t> brotli;
  std::size_t original_size = 0;
};

struct AssetEntry {
  std::string_view key;  // "/" followed by the file's path in the page folder
  const StoredBody* body = nullptr;
};

// The content security policy sources that apply to one page only.
struct PageHashes {
  std::string_view page;  // the page's key
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  StaticIndex index;
  std::span<const AssetEntry> entries;  // in slot order of `index`
  // "'sha256-<base64>'" of every script file's uncompressed bytes.
  std::span<const std::string_view> script_hashes;
  StaticIndex page_index;
  std::span<const PageHashes> pages;  // in slot order of `page_index`
};

}  // namespace halvane::assets
