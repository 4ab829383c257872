// The kill switch's steps and their order against a stand-in nft that keeps its table as a file.
// What the rules really do is shown in killswitch_system_test.cpp, inside private namespaces.
#include "killswitch/killswitch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
namespace killswitch = halvane_app::killswitch;
using halvane::testing::fake_nft;
using halvane::testing::path_with;
using halvane::testing::read_bytes;
using halvane::testing::recorded_lines;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using halvane::testing::write_bytes;
using halvane::testing::write_script;

const std::string kLoad = "-f|-|";
const std::string kDelete = "delete|table|inet|halvane_killswitch|";

const std::string kRuleSet =
    "table inet halvane_killswitch {}\n"
    "delete table inet halvane_killswitch\n"
    "table inet halvane_killswitch {\n"
    "  chain output {\n"
    "    type filter hook output priority filter; policy accept;\n"
    "    oif lo accept\n"
    "    ip daddr 192.168.100.1 accept\n"
    "    reject with icmpx type admin-prohibited\n"
    "  }\n"
    "}\n";

// A configuration home that doesn't exist yet and the stand-in nft first on PATH.
class KillSwitch : public ::testing::Test {
 protected:
  KillSwitch()
      : config_home_(scratch_.path() / "home" / ".config"),
        bin_(scratch_.path() / "bin"),
        xdg_("XDG_CONFIG_HOME", config_home_.string()),
        path_("PATH", path_with(bin_)) {
    fs::create_directories(bin_);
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
  ScopedEnv path_;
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
  // exactly six bytes.
  EXPECT_EQ(nft_runs(), std::vector<std::string>{kLoad});
  EXPECT_EQ(read_bytes(dir() / "nft.input"), kRuleSet);
  EXPECT_TRUE(table_in_place());
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_TRUE(killswitch::is_enabled());
}

TEST_F(KillSwitch, EnableAgainReplacesTheRulesAndDisableClearsEverything) {
  fs::create_directories(lock_file().parent_path());
  write_bytes(lock_file(), "left over from an earlier run, longer than six bytes");

  ASSERT_TRUE(killswitch::enable());
  ASSERT_TRUE(killswitch::enable());
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_EQ(read_bytes(dir() / "nft.input"), kRuleSet + kRuleSet);
  EXPECT_TRUE(killswitch::is_enabled());

  killswitch::disable();
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(table_in_place());
  EXPECT_EQ(nft_runs(), (std::vector<std::string>{kLoad, kLoad, kDelete}));
}

TEST_F(KillSwitch, DisableWhenOffSucceedsWithoutATable) {
  killswitch::disable();
  EXPECT_EQ(nft_runs(), std::vector<std::string>{kDelete});
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_FALSE(fs::exists(config_home_ / "halvane"));

  // Not even without nft.
  fs::remove(bin_ / "nft");
  killswitch::disable();
  EXPECT_FALSE(killswitch::is_enabled());
}

TEST_F(KillSwitch, TheLockFileAloneIsTheState) {
  ASSERT_TRUE(killswitch::enable());
  fs::remove(lock_file());
  // The rules are still in place; only the file counts.
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_TRUE(table_in_place());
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
      {"missing", "", "No such file or directory (os error 2)"},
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

    auto enabled = killswitch::enable();
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), c.error) << c.name;
    EXPECT_FALSE(killswitch::is_enabled()) << c.name;
    EXPECT_FALSE(fs::exists(lock_file())) << c.name;
    if (!c.before.empty()) {
      // The rules of the earlier enable went with it.
      EXPECT_FALSE(table_in_place()) << c.name;
      EXPECT_EQ(nft_runs().back(), kDelete) << c.name;
    }
    fs::remove(dir() / "nft.table");
  }
}

TEST_F(KillSwitch, ALockFileThatCannotBeWrittenLeavesNoRule) {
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
      // The file itself is written after the rules, which go again.
      {"a folder where the file should be",
       [](const fs::path& home) { fs::create_directories(home / "halvane" / "kill-switch.lock"); },
       "Is a directory (os error 21)",
       {kLoad, kDelete}},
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
    EXPECT_EQ(killswitch::is_enabled(), table_in_place()) << "round " << round;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(nft_runs().size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
