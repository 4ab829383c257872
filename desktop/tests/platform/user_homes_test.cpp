// The user's XDG homes: how they are named and split for the checks, whose they are in a run as
// root, and which folders the libraries are sent to.
#include "platform/user_homes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../support/planted_links.hpp"
#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = halvane::platform;
using halvane::testing::kNobody;
using halvane::testing::make_folder_of;
using halvane::testing::plant_link_of;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;

// "system part | checked part", or "none".
std::string split_of(const std::optional<platform::CheckedPath>& home) {
  // An absent home prints as "none", so a missing home is never mistaken for one that is split at
  // a root folder.
  if (!home) return "none";
  return home->system_part().string() + " | " + home->checked_part().string();
}

// Each case sets HOME and the three XDG variables (nullopt leaves one unset) and compares the
// split of each home. In the second case, the trailing slashes of HOME and XDG_CONFIG_HOME are
// dropped, and a relative XDG_DATA_HOME or an empty XDG_CACHE_HOME falls back to the default under
// HOME. An XDG home equal to HOME itself splits as "/home | ann".
TEST(UserHomes, AreCheckedFromTheHomeFolderDown) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> config, data, cache;  // XDG_CONFIG_HOME, XDG_DATA_HOME, ...
    std::string expected_config, expected_data, expected_cache;
  };
  const Case cases[] = {
      {"/home/ann", std::nullopt, std::nullopt, std::nullopt, "/home | ann/.config",
       "/home | ann/.local/share", "/home | ann/.cache"},
      {"/home/ann/", "/home/ann/dots/config/", "relative", "", "/home | ann/dots/config",
       "/home | ann/.local/share", "/home | ann/.cache"},
      // Outside the home folder: root's folders (/, /usr) are the system's, the checks start at
      // the first that isn't there.
      {"/home/ann", "/usr/halvane-missing/config", "/halvane-missing/data", "/home/ann",
       "/usr | halvane-missing/config", "/ | halvane-missing/data", "/home | ann"},
  };
  // The ScopedEnv objects are declared inside the loop, so they end with each iteration before the
  // next case sets its own.
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv cache("XDG_CACHE_HOME", c.cache);
    const platform::UserHomes homes = platform::user_homes();
    // The streamed value names the setting that was tried, so a failure shows which case it came
    // from.
    EXPECT_EQ(split_of(homes.config), c.expected_config) << c.config.value_or("(unset)");
    EXPECT_EQ(split_of(homes.data), c.expected_data) << c.data.value_or("(unset)");
    EXPECT_EQ(split_of(homes.cache), c.expected_cache) << c.cache.value_or("(unset)");
  }
}

// Root makes the scratch folder, so the system part runs up to it, and the checks begin at the
// first folder that belongs to kNobody. The unset config home defaults under a HOME owned by
// kNobody, so it goes to that owner. The data home lies under "theirs", owned by kNobody. The
// cache home lies in root's own scratch folder, so it has no owner to be handed to.
TEST(UserHomes, AsRootAnotherUsersHomeIsGivenToItsOwner) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "a home of another user's needs root";
  ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  make_folder_of(home, kNobody);
  make_folder_of(scratch.path() / "theirs", kNobody);
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "theirs" / "data").string());
  ScopedEnv cache("XDG_CACHE_HOME", (scratch.path() / "root's").string());

  const platform::UserHomes homes = platform::user_homes();
  // Both the user and the group id are kNobody, as make_folder_of gave them.
  const platform::Owner nobody{kNobody, kNobody};
  EXPECT_EQ(homes.config->owner(), nobody);
  EXPECT_EQ(split_of(homes.data), scratch.path().string() + " | theirs/data");
  EXPECT_EQ(homes.data->owner(), nobody);
  EXPECT_EQ(homes.cache->owner(), std::nullopt);
}

// HOME points into a fresh scratch folder and every XDG variable is unset, so all three homes
// default to places under home().
class LibraryHomes : public ::testing::Test {
 protected:
  fs::path home() const { return scratch_.path() / "home"; }
  fs::path temporary() const { return scratch_.path() / "tmp"; }

  // scratch_ is declared before home_, so it is built first; home_'s initialiser calls home(),
  // which reads scratch_.path().
  ScratchDir scratch_;
  ScopedEnv home_{"HOME", home().string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
};

// .cache is a relative link into the user's own dotfiles and must be followed. As root, .local is
// planted as a link owned by kNobody to a folder that only root owns, so the data home
// (.local/share) fails its check and goes to a private folder instead.
TEST_F(LibraryHomes, GetTheRealFoldersOfHomesThatPassAndPrivateOnesForTheOthers) {
  fs::create_directories(home() / "dotfiles" / "cache");
  fs::create_directories(temporary());
  fs::create_symlink("dotfiles/cache", home() / ".cache");
  const fs::path root_only = scratch_.path() / "root-only";
  const bool as_root = halvane::testing::running_as_root();
  if (as_root) {
    make_folder_of(root_only, 0);
    plant_link_of(kNobody, root_only, home() / ".local");
  }

  // It is declared outside the block so the folder can be looked for after `prepared`, which owns
  // it, is destroyed.
  fs::path private_folder;
  {
    auto prepared = platform::prepare_library_homes(platform::user_homes(), temporary());
    ASSERT_TRUE(prepared) << prepared.error();
    // A dotfile link is resolved; a missing home is made.
    EXPECT_EQ(prepared->cache, home() / "dotfiles" / "cache");
    EXPECT_EQ(prepared->config, home() / ".config");
    EXPECT_TRUE(fs::is_directory(home() / ".config"));
    if (as_root) {
      // Refused: a folder of the program's own, owner only.
      private_folder = prepared->private_folder.path();
      EXPECT_EQ(private_folder.parent_path(), temporary());
      // rfind with position 0 is a starts-with test on the folder name.
      EXPECT_EQ(private_folder.filename().string().rfind("halvane-homes-", 0), 0U);
      EXPECT_EQ(prepared->data, private_folder / "data");
      EXPECT_TRUE(fs::is_directory(prepared->data));
      // Masked to the permission bits, only the owner's read, write and search (0700) may remain.
      EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
      // Nothing was made through the planted link.
      EXPECT_TRUE(fs::is_empty(root_only));
    } else {
      // Without root, no link is planted, every home passes, and no private folder is made, so its
      // path is empty.
      EXPECT_TRUE(prepared->private_folder.path().empty());
    }
  }
  if (as_root) {
    EXPECT_FALSE(fs::exists(private_folder)) << "the private folder outlived its owner";
  }
}

// With HOME owned by kNobody, all three homes fail when root runs this, and each is sent to the
// private folder.
TEST_F(LibraryHomes, AsRootInAnotherUsersHomeAllArePrivateAndNothingIsMadeThere) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "a home of another user's needs root";
  make_folder_of(home(), kNobody);
  fs::create_directories(temporary());
  auto prepared = platform::prepare_library_homes(platform::user_homes(), temporary());
  ASSERT_TRUE(prepared) << prepared.error();
  const fs::path& private_folder = prepared->private_folder.path();
  EXPECT_EQ(prepared->config, private_folder / "config");
  EXPECT_EQ(prepared->data, private_folder / "data");
  EXPECT_EQ(prepared->cache, private_folder / "cache");
  EXPECT_TRUE(fs::is_empty(home()));
}

// An empty UserHomes and a temporary folder that does not exist: the error joins the folder with
// the system's own text for ENOENT.
TEST_F(LibraryHomes, APrivateFolderThatCannotBeMadeIsTheSystemsError) {
  auto prepared = platform::prepare_library_homes(platform::UserHomes{}, temporary() / "missing");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "cannot make a private folder for the libraries in " +
                                  (temporary() / "missing").string() +
                                  ": No such file or directory (os error 2)");
}

}  // namespace
