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
using halvane::testing::path_with;
using halvane::testing::read_bytes;
using halvane::testing::recorded_lines;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using halvane::testing::write_bytes;
using halvane::testing::write_script;

const std::string kAddAllow =
    "advfirewall|firewall|add|rule|name=Halvane-KillSwitch-Allow|dir=out|action=allow|"
    "remoteip=192.168.100.1|protocol=any|";
const std::string kAddBlock =
    "advfirewall|firewall|add|rule|name=Halvane-KillSwitch-Block|dir=out|action=block|"
    "remoteip=any|protocol=any|";
const std::string kDeleteAllow = "advfirewall|firewall|delete|rule|name=Halvane-KillSwitch-Allow|";
const std::string kDeleteBlock = "advfirewall|firewall|delete|rule|name=Halvane-KillSwitch-Block|";

// A configuration home that doesn't exist yet, and a netsh that records its arguments and then
// refuses, as it does without administrator rights.
class KillSwitch : public ::testing::Test {
 protected:
  KillSwitch()
      : config_home_(scratch_.path() / "home" / ".config"),
        bin_(scratch_.path() / "bin"),
        netsh_log_(scratch_.path() / "netsh.log"),
        xdg_("XDG_CONFIG_HOME", config_home_.string()),
        path_("PATH", path_with(bin_)) {
    fs::create_directories(bin_);
    write_script(bin_ / "netsh", halvane::testing::record_arguments_to(netsh_log_) +
                                     "echo 'The requested operation requires elevation.'\n"
                                     "echo 'Run as administrator.' >&2\n"
                                     "exit 1\n");
  }

  fs::path lock_file() const { return config_home_ / "halvane" / "kill-switch.lock"; }
  std::vector<std::string> netsh_runs() const { return recorded_lines(netsh_log_); }

  ScratchDir scratch_;
  fs::path config_home_;
  fs::path bin_;
  fs::path netsh_log_;
  ScopedEnv xdg_;
  ScopedEnv path_;
};

TEST_F(KillSwitch, EnableWritesTheLockFileThenAddsBothRules) {
  EXPECT_EQ(killswitch::lock_file_path(), lock_file());
  EXPECT_FALSE(killswitch::is_enabled());

  auto enabled = killswitch::enable();
  ASSERT_TRUE(enabled) << enabled.error();

  // The missing folders were made, the file holds exactly six bytes, netsh's refusal changed
  // nothing.
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_EQ(netsh_runs(), (std::vector<std::string>{kAddAllow, kAddBlock}));
  EXPECT_TRUE(killswitch::is_enabled());
}

TEST_F(KillSwitch, EnableAgainRunsTheRulesAgainAndDisableClearsEverything) {
  fs::create_directories(lock_file().parent_path());
  write_bytes(lock_file(), "left over from an earlier run, longer than six bytes");

  ASSERT_TRUE(killswitch::enable());
  ASSERT_TRUE(killswitch::enable());
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_TRUE(killswitch::is_enabled());

  killswitch::disable();
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(netsh_runs(), (std::vector<std::string>{kAddAllow, kAddBlock, kAddAllow, kAddBlock,
                                                    kDeleteAllow, kDeleteBlock}));
}

TEST_F(KillSwitch, DisableWhenOffStillDeletesBothRules) {
  killswitch::disable();
  EXPECT_EQ(netsh_runs(), (std::vector<std::string>{kDeleteAllow, kDeleteBlock}));
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_FALSE(fs::exists(config_home_ / "halvane"));
}

TEST_F(KillSwitch, TheLockFileAloneIsTheState) {
  ASSERT_TRUE(killswitch::enable());
  fs::remove(lock_file());
  // The rules would still be in place; only the file counts.
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_EQ(netsh_runs().size(), 2U);
}

TEST_F(KillSwitch, WithoutNetshEnableFailsAndTheLockFileStays) {
  fs::remove(bin_ / "netsh");

  auto enabled = killswitch::enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_TRUE(killswitch::is_enabled());

  // Disable never fails, not even without netsh.
  killswitch::disable();
  EXPECT_FALSE(killswitch::is_enabled());
}

TEST_F(KillSwitch, ASecondNetshThatCannotStartLeavesTheFirstRule) {
  // This netsh can be started once only.
  write_script(bin_ / "netsh",
               halvane::testing::record_arguments_to(netsh_log_) + "rm -- \"$0\"\n");

  auto enabled = killswitch::enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(netsh_runs(), (std::vector<std::string>{kAddAllow}));
  EXPECT_TRUE(killswitch::is_enabled());
}

TEST_F(KillSwitch, ALockFileThatCannotBeWrittenStopsEnableBeforeAnyRule) {
  struct Case {
    const char* name;
    void (*block)(const fs::path& config_home);
    std::string error;
  };
  const Case cases[] = {
      {"a file where the folder should be",
       [](const fs::path& home) {
         fs::create_directories(home);
         write_bytes(home / "halvane", "");
       },
       "File exists (os error 17)"},
      {"a file above the folder",
       [](const fs::path& home) {
         fs::create_directories(home.parent_path());
         write_bytes(home, "");
       },
       "Not a directory (os error 20)"},
      {"a folder where the file should be",
       [](const fs::path& home) { fs::create_directories(home / "halvane" / "kill-switch.lock"); },
       "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(config_home_.parent_path());
    c.block(config_home_);

    auto enabled = killswitch::enable();
    ASSERT_FALSE(enabled) << c.name;
    EXPECT_EQ(enabled.error(), c.error) << c.name;
    EXPECT_TRUE(netsh_runs().empty()) << c.name;
  }
}

TEST_F(KillSwitch, CallsFromSeveralThreadsAllComplete) {
  constexpr int kThreads = 6;
  auto on_every_thread = [](auto operation) {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(operation);
  };

  std::atomic<int> failures = 0;
  on_every_thread([&failures] {
    if (!killswitch::enable()) ++failures;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_EQ(netsh_runs().size(), 2U * kThreads);

  on_every_thread([] { killswitch::disable(); });
  EXPECT_FALSE(killswitch::is_enabled());
  EXPECT_EQ(netsh_runs().size(), 4U * kThreads);
}

}  // namespace
