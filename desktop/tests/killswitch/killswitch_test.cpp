// The kill switch's steps and their order against a stand-in nft that keeps its table as a file.
// What the rules really do is shown in killswitch_system_test.cpp, inside private namespaces.
#include "killswitch/killswitch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_programs.hpp"
#include "logging/logging.hpp"
#include "platform/nft_location.hpp"

namespace {

namespace fs = std::filesystem;
namespace killswitch = halvane_app::killswitch;
using halvane::testing::fake_nft;
using halvane::testing::read_bytes;
using halvane::testing::recorded_lines;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using halvane::testing::write_bytes;
using halvane::testing::write_script;
using halvane_app::logging::Level;
using halvane_app::logging::Record;
using halvane_app::logging::RecordCapture;

// Both loading the rules and removing them are one "nft -f -" run each; nft.input tells them
// apart.
const std::string kLoad = "-f|-|";
const std::string kList = "list|tables|";

const std::string kRemoval =
    "table inet halvane_killswitch {}\n"
    "delete table inet halvane_killswitch\n";

const std::string kRuleSet = kRemoval +
                             "table inet halvane_killswitch {\n"
                             "  chain output {\n"
                             "    type filter hook output priority filter; policy accept;\n"
                             "    oif lo accept\n"
                             "    ip daddr 192.168.100.1 accept\n"
                             "    icmp type destination-unreachable icmp code admin-prohibited "
                             "accept\n"
                             "    icmpv6 type destination-unreachable icmpv6 code "
                             "admin-prohibited accept\n"
                             "    reject with icmpx type admin-prohibited\n"
                             "  }\n"
                             "  chain forward {\n"
                             "    type filter hook forward priority filter; policy accept;\n"
                             "    iif lo accept\n"
                             "    oif lo accept\n"
                             "    ip daddr 192.168.100.1 accept\n"
                             "    ip saddr 192.168.100.1 accept\n"
                             "    reject with icmpx type admin-prohibited\n"
                             "  }\n"
                             "}\n";

Record warning(std::string message) {
  return Record{Level::warn, "halvane_app::killswitch", std::move(message)};
}

// A configuration home that doesn't exist yet and the stand-in nft in place of the system's.
// PATH holds a second stand-in, which must never run.
class KillSwitch : public ::testing::Test {
 protected:
  KillSwitch()
      : config_home_(scratch_.path() / "home" / ".config"),
        bin_(scratch_.path() / "bin"),
        xdg_("XDG_CONFIG_HOME", config_home_.string()),
        nft_(bin_ / "nft") {
    fs::create_directories(bin_ / "on-path");
    write_script(bin_ / "on-path" / "nft",
                 "echo ran >> '" + (dir() / "path.log").string() + "'\nexit 1\n");
    use_nft();
  }

  // The stand-in, with `before` run ahead of what it does.
  void use_nft(const std::string& before = "") {
    write_script(bin_ / "nft", fake_nft(dir(), before));
  }

  const fs::path& dir() const { return scratch_.path(); }
  fs::path lock_file() const { return config_home_ / "halvane" / "kill-switch.lock"; }
  bool table_in_place() const { return fs::exists(dir() / "nft.table"); }
  std::vector<std::string> nft_runs() const { return recorded_lines(dir() / "nft.log"); }

  ScratchDir scratch_;
  fs::path config_home_;
  fs::path bin_;
  ScopedEnv xdg_;
  ScopedEnv path_{"PATH", (bin_ / "on-path").string() + ":/usr/bin:/bin"};
  halvane::platform::NftForTests nft_;
};

TEST_F(KillSwitch, EnableLoadsTheRulesThenWritesTheLockFile) {
  EXPECT_EQ(killswitch::lock_file_path(), lock_file());
  EXPECT_FALSE(killswitch::is_enabled());
  // The stand-in notes whether the lock file was already there when the rules were loaded.
  use_nft("[ -e '" + lock_file().string() + "' ] && echo 'lock file first' >> '" +
          (dir() / "nft.log").string() + "'\n");

  auto enabled = killswitch::enable();
  ASSERT_TRUE(enabled) << enabled.error();

  // The missing folders were made, the whole rule set went in as one input, the file holds
  // exactly six bytes and is its owner's alone.
  EXPECT_EQ(nft_runs(), std::vector<std::string>{kLoad});
  EXPECT_EQ(read_bytes(dir() / "nft.input"), kRuleSet);
  EXPECT_TRUE(table_in_place());
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_EQ(fs::status(lock_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(killswitch::is_enabled());
  // nft came from where it was set, never from PATH; nothing but the lock file was left beside it.
  EXPECT_FALSE(fs::exists(dir() / "path.log"));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(lock_file().parent_path()), fs::directory_iterator()),
      1);
}

TEST_F(KillSwitch, EnableAgainReplacesTheRulesAndDisableClearsEverything) {
  fs::create_directories(lock_file().parent_path());
  write_bytes(lock_file(), "left over from an earlier run, longer than six bytes");

  ASSERT_TRUE(killswitch::enable());
  ASSERT_TRUE(killswitch::enable());
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_TRUE(killswitch::is_enabled());

  killswitch::disable();
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(table_in_place());
  EXPECT_EQ(read_bytes(dir() / "nft.input"), kRuleSet + kRuleSet + kRemoval);
  // The second is_enabled found no lock file and had nothing to ask.
  EXPECT_EQ(nft_runs(), (std::vector<std::string>{kLoad, kLoad, kList, kLoad}));
}

TEST_F(KillSwitch, DisableWhenOffSucceedsWithoutATable) {
  killswitch::disable();
  EXPECT_EQ(read_bytes(dir() / "nft.input"), kRemoval);
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_FALSE(fs::exists(config_home_ / "halvane"));

  // Not even without nft, which is said in the log.
  fs::remove(bin_ / "nft");
  RecordCapture capture;
  killswitch::disable();
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_EQ(capture.records(),
            std::vector<Record>{warning("Kill switch rules could not be removed: nft not found: "
                                        "install nftables")});
}

TEST_F(KillSwitch, ItIsOnOnlyWhileTheLockFileAndTheRulesAreBothThere) {
  // The lock file deleted by hand: the rules alone don't count.
  ASSERT_TRUE(killswitch::enable());
  fs::remove(lock_file());
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_TRUE(table_in_place());

  // The rules removed by something else: the lock file goes, with a warning.
  ASSERT_TRUE(killswitch::enable());
  fs::remove(dir() / "nft.table");
  {
    RecordCapture capture;
    EXPECT_FALSE(killswitch::is_enabled());
    EXPECT_EQ(capture.records(),
              std::vector<Record>{warning(
                  "Kill switch rules are gone: the lock file is removed and the switch is off")});
  }
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(killswitch::is_enabled());

  // Where nft can't be asked (no right to, or no nft), the lock file decides.
  ASSERT_TRUE(killswitch::enable());
  use_nft(
      "[ \"$1\" = list ] && { echo 'netlink: Error: cache initialization failed: Operation not "
      "permitted' >&2; exit 1; }\n");
  EXPECT_TRUE(killswitch::is_enabled());
  fs::remove(bin_ / "nft");
  EXPECT_TRUE(killswitch::is_enabled());
  EXPECT_TRUE(fs::exists(lock_file()));
}

TEST_F(KillSwitch, ARefusedOrFailedNftLeavesTheSwitchOffAndSaysWhy) {
  struct Case {
    const char* name;
    std::string before;  // what the stand-in does first; empty: nft is missing
    std::string error;
  };
  const Case cases[] = {
      {"refused without the network-admin right",
       "[ \"$1\" = -f ] && { cat >/dev/null\n"
       "  echo '/dev/stdin:1:1-35: Error: Could not process rule: Operation not permitted' >&2\n"
       "  echo 'table inet halvane_killswitch {}' >&2; echo '^^^^^^^^^^' >&2; exit 1; }\n",
       "Could not process rule: Operation not permitted"},
      {"refused before loading anything",
       "[ \"$1\" = -f ] && { echo 'netlink: Error: cache initialization failed: Operation not "
       "permitted' >&2; exit 1; }\n",
       "cache initialization failed: Operation not permitted"},
      {"a message without a location, after a blank line",
       "[ \"$1\" = -f ] && { printf '\\n  Error: syntax error, unexpected newline  \\n' >&2; "
       "exit 1; }\n",
       "syntax error, unexpected newline"},
      {"a failure without a word", "[ \"$1\" = -f ] && exit 3\n", "nft exited with status 3"},
      {"killed", "[ \"$1\" = -f ] && kill -KILL $$\n", "nft was ended by a signal"},
      {"missing", "", "nft not found: install nftables"},
  };
  for (const Case& c : cases) {
    // The switch was on: a failed enable must not leave it counting as on.
    use_nft();
    ASSERT_TRUE(killswitch::enable()) << c.name;
    if (c.before.empty()) {
      fs::remove(bin_ / "nft");
    } else {
      use_nft(c.before);
    }
    fs::remove(dir() / "nft.log");

    RecordCapture capture;
    auto enabled = killswitch::enable();
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), c.error) << c.name;
    EXPECT_FALSE(killswitch::is_enabled()) << c.name;
    EXPECT_FALSE(fs::exists(lock_file())) << c.name;
    // The rules of the earlier enable were tried to be taken away too, which the same nft
    // refused: both failures are in the log, in nft's words.
    if (!c.before.empty()) {
      EXPECT_EQ(nft_runs(), (std::vector<std::string>{kLoad, kLoad})) << c.name;
    }
    EXPECT_EQ(capture.records(),
              (std::vector<Record>{warning("Kill switch rules could not be removed: " + c.error),
                                   warning("Kill switch could not be switched on: " + c.error)}))
        << c.name;
    fs::remove(dir() / "nft.table");
  }
}

TEST_F(KillSwitch, AFolderThatCannotBeMadeStopsItBeforeAnyRule) {
  struct Case {
    const char* name;
    void (*block)(const fs::path& config_home);
    std::string error;
    std::vector<std::string> nft_runs;
  };
  const Case cases[] = {
      // The folder comes first: no rule is tried.
      {"a file where the folder should be",
       [](const fs::path& home) {
         fs::create_directories(home);
         write_bytes(home / "halvane", "");
       },
       "File exists (os error 17)",
       {}},
      {"a file above the folder",
       [](const fs::path& home) {
         fs::create_directories(home.parent_path());
         write_bytes(home, "");
       },
       "Not a directory (os error 20)",
       {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(config_home_.parent_path());
    fs::remove(dir() / "nft.log");
    c.block(config_home_);

    auto enabled = killswitch::enable();
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), c.error) << c.name;
    EXPECT_EQ(nft_runs(), c.nft_runs) << c.name;
    EXPECT_FALSE(table_in_place()) << c.name;
  }
}

TEST_F(KillSwitch, ALinkOrAFolderAtTheLockFilesPathIsNeverTakenForIt) {
  // Planted where the lock file goes: a link to someone's file, a link to nothing yet, a folder.
  const fs::path precious = dir() / "precious";
  const fs::path not_yet = dir() / "not-yet";
  const std::string link_error =
      lock_file().string() + " is a symbolic link, not the kill switch's lock file: remove it";
  struct Case {
    const char* name;
    void (*plant)(const fs::path& lock_file, const fs::path& target);
    fs::path target;
    std::string error;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       precious, link_error},
      {"a link to nothing",
       [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       not_yet, link_error},
      {"a link to a lock file",
       [](const fs::path& lock, const fs::path& target) {
         write_bytes(target, "active");
         fs::create_symlink(target, lock);
       },
       not_yet, link_error},
      {"a folder",
       [](const fs::path& lock, const fs::path&) { fs::create_directories(lock / "inside"); },
       {},
       lock_file().string() + " is a folder, not the kill switch's lock file: remove it"},
  };
  for (const Case& c : cases) {
    fs::remove_all(config_home_);
    fs::remove(not_yet);
    fs::remove(dir() / "nft.log");
    write_bytes(precious, "someone else's");
    fs::permissions(precious, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(lock_file().parent_path());
    c.plant(lock_file(), c.target);
    const bool target_was_there = fs::exists(not_yet);

    // Refused before any rule, with nothing changed; the switch reads off.
    RecordCapture capture;
    auto enabled = killswitch::enable();
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), c.error) << c.name;
    EXPECT_EQ(capture.records(),
              std::vector<Record>{warning("Kill switch could not be switched on: " + c.error)})
        << c.name;
    EXPECT_EQ(nft_runs(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(read_bytes(precious), "someone else's") << c.name;
    EXPECT_EQ(fs::exists(not_yet), target_was_there) << c.name;
    EXPECT_FALSE(killswitch::is_enabled()) << c.name;

    // Switching off removes a link itself and leaves its target; a folder it didn't make stays.
    killswitch::disable();
    EXPECT_EQ(read_bytes(precious), "someone else's") << c.name;
    EXPECT_EQ(fs::exists(not_yet), target_was_there) << c.name;
    if (c.target.empty()) {
      EXPECT_TRUE(fs::is_directory(lock_file() / "inside")) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file()))) << c.name;
      // Nothing in the way any more: the switch goes on.
      EXPECT_TRUE(killswitch::enable()) << c.name;
      EXPECT_EQ(read_bytes(precious), "someone else's") << c.name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file()))) << c.name;
      killswitch::disable();
    }
    EXPECT_FALSE(killswitch::is_enabled()) << c.name;
  }
}

TEST_F(KillSwitch, CallsFromSeveralThreadsLeaveTheFileAndTheRulesInAgreement) {
  // As quick clicks on the settings' toggle do: switching on and off at the same time, each on a
  // thread of its own. Whatever order they take, the lock file exists exactly when the table
  // does.
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  std::atomic<int> failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      std::vector<std::jthread> threads;
      threads.reserve(kThreads);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
          if (t % 2 == 0) {
            if (!killswitch::enable()) ++failures;
          } else {
            killswitch::disable();
          }
        });
      }
    }
    EXPECT_EQ(fs::exists(lock_file()), table_in_place()) << "round " << round;
    EXPECT_EQ(killswitch::is_enabled(), table_in_place()) << "round " << round;
  }
  EXPECT_EQ(failures, 0);
  const auto runs = nft_runs();
  EXPECT_EQ(std::count(runs.begin(), runs.end(), kLoad), kThreads * kRounds);
}

}  // namespace
