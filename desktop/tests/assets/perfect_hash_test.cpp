// The perfect-hash index: every key of the set gets its own slot, anything else is told apart.
#include "assets/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <set>

namespace halvane::assets {
namespace {

// The smallest element find_in can search; key_of reads its key.
struct Item {
  std::string_view key;
};

TEST(PerfectHash, EveryKeyFindsItselfForSetsOfManySizes) {
  // The sizes cover a single key, sizes that don't fill whole buckets, and a thousand keys.
  for (std::size_t count : {1u, 2u, 5u, 24u, 257u, 1000u}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
      names.push_back("/assets/file-" + std::to_string(i) + ".js");
    std::vector<std::string_view> keys(names.begin(), names.end());
    auto built = build_index(keys);
    ASSERT_TRUE(built) << built.error();
    // There is one displacement pair per bucket, rounded up; 24 keys giving five pairs, as the
    // next test expects, fits buckets of five.
    EXPECT_EQ(built->displacements.size(), (count + kKeysPerBucket - 1) / kKeysPerBucket);
    // The number of distinct slots equals the key count, so no two keys share a slot.
    EXPECT_EQ(std::set<std::size_t>(built->slot_of_key.begin(), built->slot_of_key.end()).size(),
              count);

    std::vector<Item> items(count);
    // Each item is placed at its key's slot, so a lookup through the index lands on items[slot].
    for (std::size_t i = 0; i < count; ++i) items[built->slot_of_key[i]] = Item{keys[i]};
    const StaticIndex index{built->hash_key, built->displacements};
    const auto key_of = [](const Item& item) { return item.key; };
    for (auto key : keys) {
      const Item* found = find_in(index, std::span<const Item>(items), key, key_of);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->key, key);
    }
    // The empty key, a case change, a prefix and an unrelated path all hash to some slot, but
    // find_in compares the stored key and returns null.
    for (std::string_view stranger : {"", "/assets/file-0.JS", "/assets/file-", "/index.html"}) {
      EXPECT_EQ(find_in(index, std::span<const Item>(items), stranger, key_of), nullptr);
    }
  }
}

TEST(PerfectHash, TwentyFourKeysUseFiveDisplacementPairs) {
  std::vector<std::string> names;
  names.reserve(24);
  for (int i = 0; i < 24; ++i) names.push_back("/k" + std::to_string(i));
  std::vector<std::string_view> keys(names.begin(), names.end());
  auto built = build_index(keys);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->displacements.size(), 5u);
}

TEST(PerfectHash, EmptySetAndRepeatedKeys) {
  auto empty = build_index({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->displacements.empty());
  // An index over zero slots has no slot for any key.
  EXPECT_FALSE(slot_of("/index.html", StaticIndex{empty->hash_key, {}}, 0));

  const std::vector<std::string_view> repeated = {"/a", "/b", "/a"};
  auto failed = build_index(repeated);
  ASSERT_FALSE(failed);
  // The error names the repeated key in quotes.
  EXPECT_NE(failed.error().find("\"/a\""), std::string::npos);
}

}  // namespace
}  // namespace halvane::assets
