/*
 * Builds and queries a minimal perfect-hash index, with as many slots as keys and each key on its
 * own slot. Building tries a fixed sequence of hash keys. For each one, the keys are spread into
 * buckets, and each bucket, largest first, gets the first displacement pair that puts all its
 * members on free, distinct slots. Lookup rehashes the key with the stored hash key, takes its
 * bucket's pair and computes the slot with the same 32-bit arithmetic, so an index reads the same
 * on every platform.
 */
#include "assets/perfect_hash.hpp"

#include <algorithm>
#include <numeric>

namespace halvane::assets {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The finaliser of SplitMix64: spreads every input bit over the whole word.
std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ULL;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebULL;
  value ^= value >> 31;
  return value;
}

// The hash keys tried, in order; the first one is fixed so that a build is reproducible.
std::uint64_t nth_hash_key(std::uint64_t n) {
  // Deterministic in n, so the same key set always yields the same index.
  return mix(kGolden * (n + 1));
}

constexpr std::size_t kHashKeysToTry = 4096;

std::size_t slot_from(const KeyHash& hash, const Displacement& displacement,
                      std::size_t slot_count) {
  // Wrapping 32-bit arithmetic, the same on every platform.
  const std::uint32_t mixed = displacement.first + hash.first * displacement.second + hash.second;
  return mixed % static_cast<std::uint32_t>(slot_count);
}

// Places every bucket for one hash key, or reports that this hash key doesn't separate them.
std::optional<BuiltIndex> try_hash_key(std::span<const std::string_view> keys, std::uint64_t seed) {
  const std::size_t count = keys.size();
  // Rounded up, so 3 keys give 1 bucket and 6 keys give 2.
  const std::size_t bucket_count = (count + kKeysPerBucket - 1) / kKeysPerBucket;

  std::vector<KeyHash> hashes;
  hashes.reserve(count);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < count; ++i) {
    hashes.push_back(hash_key(keys[i], seed));
    buckets[hashes.back().bucket % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets are placed while most slots are still free; the stable sort keeps ties in bucket
  // order, so the result is reproducible.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  BuiltIndex built{seed, std::vector<Displacement>(bucket_count), std::vector<std::size_t>(count)};
  std::vector<bool> taken(count, false);
  std::vector<std::size_t> trial;
  for (std::size_t bucket : order) {
    const auto& members = buckets[bucket];
    // An empty bucket needs no slot and keeps the pair {0, 0}.
    bool placed = members.empty();
    // Pairs are tried with first and second each below the key count, so a bucket takes at most
    // count squared trials.
    for (std::uint32_t first = 0; !placed && first < count; ++first) {
      for (std::uint32_t second = 0; !placed && second < count; ++second) {
        const Displacement displacement{first, second};
        trial.clear();
        bool fits = true;
        for (std::size_t member : members) {
          const std::size_t slot = slot_from(hashes[member], displacement, count);
          // A member must avoid the slots taken by earlier buckets and those its own bucket
          // already claimed in this trial.
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t i = 0; i < members.size(); ++i) {
          taken[trial[i]] = true;
          built.slot_of_key[members[i]] = trial[i];
        }
        built.displacements[bucket] = displacement;
        placed = true;
      }
    }
    // One bucket that fits under no pair rejects the whole hash key; build_index then tries the
    // next one.
    if (!placed) return std::nullopt;
  }
  return built;
}

}  // namespace

KeyHash hash_key(std::string_view key, std::uint64_t hash_key) {
  // FNV-1a over the bytes, started from the hash key and the length, then mixed twice to get
  // three independent 32-bit numbers.
  std::uint64_t state = (hash_key ^ kGolden) + key.size();
  for (unsigned char byte : key) {
    state = (state ^ byte) * kFnvPrime;
  }
  const std::uint64_t high = mix(state);
  const std::uint64_t low = mix(high + kGolden);
  return KeyHash{static_cast<std::uint32_t>(high >> 32), static_cast<std::uint32_t>(high),
                 static_cast<std::uint32_t>(low)};
}

std::optional<std::size_t> slot_of(std::string_view key, const StaticIndex& index,
                                   std::size_t slot_count) {
  if (slot_count == 0 || index.displacements.empty()) return std::nullopt;
  const KeyHash hash = hash_key(key, index.hash_key);
  // Any key, in the set or not, maps to some slot; telling them apart is left to the caller's
  // comparison.
  const Displacement& displacement = index.displacements[hash.bucket % index.displacements.size()];
  return slot_from(hash, displacement, slot_count);
}

Result<BuiltIndex> build_index(std::span<const std::string_view> keys) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (auto repeated = std::adjacent_find(sorted.begin(), sorted.end()); repeated != sorted.end()) {
    return fail("the key \"" + std::string(*repeated) + "\" is given twice");
  }
  // With no keys the index has no buckets, and slot_of then answers none.
  if (keys.empty()) return BuiltIndex{nth_hash_key(0), {}, {}};
  for (std::uint64_t attempt = 0; attempt < kHashKeysToTry; ++attempt) {
    if (auto built = try_hash_key(keys, nth_hash_key(attempt))) return std::move(*built);
  }
  return fail("no hash key separates the " + std::to_string(keys.size()) + " keys");
}

}  // namespace halvane::assets
