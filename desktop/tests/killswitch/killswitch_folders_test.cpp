// The kill switch's lock file against links that another user plants at its folders: nothing is
// made, replaced or removed in a folder reached through one. Every kill switch call runs in a
// private network namespace, where its rules can do no harm. Needs root (for the namespace and to
// hand links over to another user); skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../support/planted_links.hpp"
#include "../support/private_network.hpp"
#include "fake_programs.hpp"
#include "killswitch/killswitch.hpp"

namespace {

namespace fs = std::filesystem;
namespace killswitch = halvane_app::killswitch;
using halvane::testing::kNobody;
using halvane::testing::make_folder_of;
using halvane::testing::plant_link_of;
using halvane::testing::PrivateNetwork;
using halvane::testing::read_bytes;
using halvane::testing::refusal;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using halvane::testing::snapshot;
using halvane::testing::write_bytes;

// As `sudo -E` runs the program: root, with a user's home and no XDG_CONFIG_HOME.
class KillSwitchFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!halvane::testing::running_as_root()) GTEST_SKIP() << "planting links of others needs root";
    auto network = PrivateNetwork::make();
    if (!network) GTEST_SKIP() << "no private network namespace: " << network.error();
    network_ = std::move(*network);
    fs::create_directories(config_home());
  }

  fs::path home() const { return scratch_.path() / "home"; }
  fs::path config_home() const { return home() / ".config"; }
  fs::path elsewhere() const { return scratch_.path() / "elsewhere"; }

  ScratchDir scratch_;
  ScopedEnv home_{"HOME", home().string()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  std::unique_ptr<PrivateNetwork> network_;
};

TEST_F(KillSwitchFolders, ALinkOfNobodyIntoARootOnlyFolderIsNeverFollowed) {
  struct Case {
    const char* name;
    fs::path link;  // where nobody's link stands
    fs::path lock;  // where the lock file would be reached through it
  };
  const Case cases[] = {
      {"at the program's folder", config_home() / "halvane", elsewhere() / "kill-switch.lock"},
      {"at the configuration home", config_home(), elsewhere() / "halvane" / "kill-switch.lock"},
  };
  for (const Case& c : cases) {
    fs::remove_all(home());
    fs::remove_all(elsewhere());
    fs::create_directories(c.link.parent_path());
    make_folder_of(elsewhere(), 0);
    // A lock file of someone else's, which reads, switching off and on must all leave alone.
    fs::create_directories(c.lock.parent_path());
    write_bytes(c.lock, "active");
    plant_link_of(kNobody, elsewhere(), c.link);
    const auto before = snapshot(elsewhere());
    const std::string refused = refusal(c.link, kNobody, 0);

    EXPECT_FALSE(network_->run([] { return killswitch::is_enabled(); })) << c.name;
    EXPECT_EQ(snapshot(elsewhere()), before) << c.name << ": a read removed a file";
    EXPECT_TRUE(network_->run([] { return killswitch::disable(); }));
    EXPECT_EQ(snapshot(elsewhere()), before) << c.name << ": switching off removed a file";
    auto enabled = network_->run([] { return killswitch::enable(); });
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), refused) << c.name;
    EXPECT_EQ(snapshot(elsewhere()), before) << c.name << ": switching on wrote there";
    EXPECT_FALSE(network_->run([] { return killswitch::is_enabled(); })) << c.name;
  }
}

// The configuration home named under a link of nobody's below the home folder: checked from the
// home folder down, the link is refused as one at the configuration home itself is.
TEST_F(KillSwitchFolders, ALinkOfNobodyAboveANamedConfigurationHomeIsNeverFollowed) {
  make_folder_of(elsewhere(), 0);
  plant_link_of(kNobody, elsewhere(), home() / "dots");
  ScopedEnv named("XDG_CONFIG_HOME", (home() / "dots" / "config").string());

  auto enabled = network_->run([] { return killswitch::enable(); });
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), refusal(home() / "dots", kNobody, 0));
  EXPECT_TRUE(fs::is_empty(elsewhere()));
}

// As root in a home of nobody's, new or with its configuration home already there: the folders
// and the lock file that switching on makes are nobody's, so that nobody's own runs can remove
// them.
TEST_F(KillSwitchFolders, AsRootInAUsersHomeWhatItMakesIsTheUsers) {
  for (const bool new_home : {true, false}) {
    SCOPED_TRACE(new_home ? "a new home" : "a lived-in home");
    fs::remove_all(home());
    make_folder_of(home(), kNobody);
    if (!new_home) make_folder_of(config_home(), kNobody);

    auto enabled = network_->run([] { return killswitch::enable(); });
    ASSERT_TRUE(enabled) << enabled.error();
    for (const fs::path& made : {config_home(), config_home() / "halvane",
                                 config_home() / "halvane" / "kill-switch.lock"}) {
      struct stat info {};
      ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
      EXPECT_EQ(info.st_uid, kNobody) << made;
      EXPECT_EQ(info.st_gid, kNobody) << made;
    }
    EXPECT_TRUE(network_->run([] { return killswitch::disable(); }));
    EXPECT_FALSE(fs::exists(config_home() / "halvane" / "kill-switch.lock"));
  }
}

TEST_F(KillSwitchFolders, ALinkIntoAFolderOfItsOwnOwnerIsFollowed) {
  // nobody's own dotfile link into nobody's own folder.
  make_folder_of(elsewhere(), kNobody);
  plant_link_of(kNobody, elsewhere(), config_home() / "halvane");

  auto enabled = network_->run([] { return killswitch::enable(); });
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(read_bytes(elsewhere() / "kill-switch.lock"), "active");
  EXPECT_TRUE(network_->run([] { return killswitch::is_enabled(); }));
  EXPECT_TRUE(network_->run([] { return killswitch::disable(); }));
  EXPECT_FALSE(fs::exists(elsewhere() / "kill-switch.lock"));
  EXPECT_TRUE(fs::is_symlink(config_home() / "halvane"));
}

}  // namespace
