// A static map from text keys to slots with no collisions: hash, then displace. Each key's hash
// picks a bucket; each bucket has a displacement pair chosen at build time so that every key of
// the set lands on its own slot. A lookup costs one hash and one key comparison, so a key
// outside the set is told apart by comparing the key found in its slot, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/table.hpp"
#include "base/result.hpp"

namespace halvane::assets {

struct KeyHash {
  std::uint32_t bucket;
  std::uint32_t first;
  std::uint32_t second;
};

KeyHash hash_key(std::string_view key, std::uint64_t hash_key);

// The slot of a key among `slot_count` slots; none when the index is empty.
std::optional<std::size_t> slot_of(std::string_view key, const StaticIndex& index,
                                   std::size_t slot_count);

// The built index, for the build-time generator: `slot_of_key[i]` is the slot of `keys[i]`.
struct BuiltIndex {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of_key;
};

// Keys per bucket: 24 keys get 5 buckets.
inline constexpr std::size_t kKeysPerBucket = 5;

// Builds an index for distinct keys. Fails only for repeated keys (or, in theory, when no hash
// key of the many it tries separates them).
Result<BuiltIndex> build_index(std::span<const std::string_view> keys);

// Finds the entry whose key is exactly `key` in entries stored in slot order.
template <class Entry, class KeyOf>
const Entry* find_in(const StaticIndex& index, std::span<const Entry> entries, std::string_view key,
                     KeyOf key_of) {
  auto slot = slot_of(key, index, entries.size());
  if (!slot) return nullptr;
  const Entry& candidate = entries[*slot];
  return key_of(candidate) == key ? &candidate : nullptr;
}

}  // namespace halvane::assets
