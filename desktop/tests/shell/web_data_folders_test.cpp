// The web engine's data and cache folders against links that another user plants at them or at
// their homes.
#include "shell/web_data_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/planted_links.hpp"
#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = halvane::platform;
using halvane::testing::kNobody;
using halvane::testing::make_folder_of;
using halvane::testing::plant_link_of;
using halvane::testing::refusal;
using halvane::testing::snapshot;

// The name of the folder made under each home.
constexpr const char* kIdentifier = "com.halvane.desktop";

class WebDataFolders : public ::testing::Test {
 protected:
  fs::path data_home() const { return scratch_.path() / "share"; }
  fs::path cache_home() const { return scratch_.path() / "cache"; }
  fs::path elsewhere() const { return scratch_.path() / "elsewhere"; }
  // Both homes checked from the homes themselves down.
  halvane::Result<halvane::shell::WebDataFolders> folders() const {
    // Both homes are passed fresh each call, so a test can change the tree between calls.
    return halvane::shell::web_data_folders(platform::CheckedPath::from(data_home()),
                                            platform::CheckedPath::from(cache_home()), kIdentifier);
  }

  halvane::testing::ScratchDir scratch_;
};

// Without any planted link, both folders end up as "<home>/com.halvane.desktop" and exist as
// folders afterwards.
TEST_F(WebDataFolders, AreMadeUnderTheDataAndTheCacheHome) {
  auto folders = this->folders();
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->data.full(), data_home() / kIdentifier);
  EXPECT_EQ(folders->cache.full(), cache_home() / kIdentifier);
  EXPECT_TRUE(fs::is_directory(folders->data.full()));
  EXPECT_TRUE(fs::is_directory(folders->cache.full()));
}

// The three cases plant the link at the data home itself, or at the identifier folder under either
// home. Each link is of user 65534 and points into a root-owned 0700 folder.
TEST_F(WebDataFolders, ALinkOfNobodyIntoARootOnlyFolderIsRefused) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "planting links of others needs root";
  const fs::path cases[] = {data_home(), data_home() / kIdentifier, cache_home() / kIdentifier};
  for (const fs::path& link : cases) {
    // Each case starts from an empty tree, so a folder made or a link left by the previous case
    // cannot hide this one.
    fs::remove_all(data_home());
    fs::remove_all(cache_home());
    fs::remove_all(elsewhere());
    make_folder_of(elsewhere(), 0);
    // The link's parent must exist before the link can be planted in it; for the data-home case
    // that is the scratch folder.
    fs::create_directories(link.parent_path());
    plant_link_of(kNobody, elsewhere(), link);

    auto folders = this->folders();
    ASSERT_FALSE(folders) << link;
    // The error must name this link, its owner 65534 and the folder owner 0, as refusal() words
    // it.
    EXPECT_NE(folders.error().find(refusal(link, kNobody, 0)), std::string::npos)
        << folders.error();
    // Nothing may have been created through the link before the refusal.
    EXPECT_TRUE(snapshot(elsewhere()).empty()) << link;
  }
}

// When the link and the folder it points into share an owner (both 65534 here), the link is
// followed. The identifier folder is then made inside the target.
TEST_F(WebDataFolders, ALinkIntoAFolderOfItsOwnOwnerIsFollowed) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "handing links over needs root";
  make_folder_of(elsewhere(), kNobody);
  plant_link_of(kNobody, elsewhere(), data_home());
  auto folders = this->folders();
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_TRUE(fs::is_directory(elsewhere() / kIdentifier));
}

}  // namespace
