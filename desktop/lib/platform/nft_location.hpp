// Where the Linux firewall tool, nft, is run from. The program runs it with the
// network-administration right, so it is taken only from the system's own folders, never looked
// up through PATH or chosen by anything in the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace halvane::platform {

// /usr/sbin/nft, /sbin/nft, /usr/bin/nft, /bin/nft: the first that is there is used.
const std::vector<std::filesystem::path>& system_nft_locations();

// The first of `locations` that is a file (a link to one counts), or none.
std::optional<std::filesystem::path> first_present(
    const std::vector<std::filesystem::path>& locations);

// For tests, which run a stand-in nft: while this object lives, the firewall steps look for nft
// at `nft` alone instead of the system's folders. One at a time.
class NftForTests {
 public:
  explicit NftForTests(std::filesystem::path nft);
  NftForTests(const NftForTests&) = delete;
  NftForTests& operator=(const NftForTests&) = delete;
  ~NftForTests();
};

}  // namespace halvane::platform
