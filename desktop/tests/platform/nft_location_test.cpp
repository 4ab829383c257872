// Where nft is taken from: the system's folders, in their order, never PATH.
#include "platform/nft_location.hpp"

#include <gtest/gtest.h>

#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::platform::first_present;

TEST(NftLocation, IsTheFirstOfTheSystemsFoldersThatHoldsIt) {
  EXPECT_EQ(halvane::platform::system_nft_locations(),
            (std::vector<fs::path>{"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft", "/bin/nft"}));

  halvane::testing::ScratchDir scratch;
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "a" / "nft");  // a folder of that name is no program
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "c");
  halvane::testing::write_bytes(dir / "c" / "nft", "");
  fs::create_symlink(dir / "c" / "nft", dir / "b" / "nft");
  const std::vector<fs::path> locations = {dir / "none" / "nft", dir / "a" / "nft",
                                           dir / "b" / "nft", dir / "c" / "nft"};
  EXPECT_EQ(first_present(locations), dir / "b" / "nft");
  EXPECT_EQ(first_present({dir / "none" / "nft", dir / "a" / "nft"}), std::nullopt);
}

}  // namespace
