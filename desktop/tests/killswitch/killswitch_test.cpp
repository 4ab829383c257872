// The kill switch's state against the kernel's own firewall, in a private network namespace: the
// lock file and the table in agreement, both ways, with and without the network-administration
// right. What the rules do to traffic is shown in killswitch_system_test.cpp.
#include "killswitch/killswitch.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kill_switch_network.hpp"
#include "logging/logging.hpp"

namespace {

namespace fs = std::filesystem;
namespace killswitch = halvane_app::killswitch;
using halvane::testing::read_bytes;
using halvane::testing::write_bytes;
using halvane_app::logging::Level;
using halvane_app::logging::Record;
using halvane_app::logging::RecordCapture;
using KillSwitch = halvane::testing::KillSwitchNetwork;

Record warning(std::string message) {
  return Record{Level::warn, "halvane_app::killswitch", std::move(message)};
}

const std::string kOurRules =
    "table inet halvane_killswitch {\n"
    "\tchain output {\n"
    "\t\ttype filter hook output priority filter; policy accept;\n"
    "\t\toif \"lo\" accept\n"
    "\t\tip daddr 192.168.100.1 accept\n"
    "\t\tct state related icmp type destination-unreachable icmp code admin-prohibited accept\n"
    "\t\tct state related icmpv6 type destination-unreachable icmpv6 code admin-prohibited "
    "accept\n"
    "\t\treject with icmpx admin-prohibited\n"
    "\t}\n"
    "\n"
    "\tchain forward {\n"
    "\t\ttype filter hook forward priority filter; policy accept;\n"
    "\t\tiif \"lo\" accept\n"
    "\t\toif \"lo\" accept\n"
    "\t\tip daddr 192.168.100.1 accept\n"
    "\t\tip saddr 192.168.100.1 ct state established,related accept\n"
    "\t\treject with icmpx admin-prohibited\n"
    "\t}\n"
    "}\n";

const std::string kGoneOrChanged =
    "Kill switch rules are gone or changed: the table and the lock file are removed and the "
    "switch is off";

TEST_F(KillSwitch, EnableLoadsTheRulesThenWritesTheLockFileAndDisableClearsBoth) {
  EXPECT_EQ(killswitch::lock_file_path(), lock_file());
  // Off at the start: switching off finds nothing to remove and makes no folder.
  EXPECT_TRUE(in_network([] { return killswitch::disable(); }));
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(fs::exists(config_home_ / "halvane"));

  // A lock file left over from an earlier run is replaced; enabling again replaces the table.
  fs::create_directories(lock_file().parent_path());
  write_bytes(lock_file(), "left over from an earlier run, longer than six bytes");
  for (int round = 0; round < 2; ++round) {
    auto enabled_now = in_network([] { return killswitch::enable(); });
    ASSERT_TRUE(enabled_now) << enabled_now.error();
  }
  EXPECT_EQ(rule_set(), kOurRules);
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_EQ(fs::status(lock_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing but the lock file was left beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(lock_file().parent_path()), fs::directory_iterator()),
      1);
  EXPECT_TRUE(enabled());

  EXPECT_TRUE(in_network([] { return killswitch::disable(); }));
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(rule_set(), "");
}

TEST_F(KillSwitch, ItReadsOnOnlyWhileItsRulesAreThereAsLoaded) {
  // The lock file deleted by hand: the rules alone don't count.
  ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
  fs::remove(lock_file());
  EXPECT_FALSE(enabled());
  EXPECT_EQ(rule_set(), kOurRules);

  // Anything else done to the table: traffic may pass, so the switch reads off and what is left
  // of the table goes with its lock file, with a warning.
  struct Case {
    const char* name;
    std::string commands;  // for nft -f
  };
  const Case cases[] = {
      {"the table emptied", "flush table inet halvane_killswitch\n"},
      {"an accept rule put first", "insert rule inet halvane_killswitch output accept\n"},
      {"its chains deleted",
       "flush table inet halvane_killswitch\n"
       "delete chain inet halvane_killswitch output\n"
       "delete chain inet halvane_killswitch forward\n"},
      {"an empty table of that name made by someone else",
       "delete table inet halvane_killswitch\nadd table inet halvane_killswitch\n"},
      {"the table switched off", "add table inet halvane_killswitch { flags dormant; }\n"},
      {"the whole rule set flushed", "flush ruleset\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(in_network([] { return killswitch::enable(); })) << c.name;
    ASSERT_TRUE(enabled()) << c.name;
    auto changed = nft({"-f", "-"}, c.commands);
    ASSERT_TRUE(changed) << c.name << ": " << changed.error();
    {
      RecordCapture capture;
      EXPECT_FALSE(enabled()) << c.name;
      EXPECT_EQ(capture.records(), std::vector<Record>{warning(kGoneOrChanged)}) << c.name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file()))) << c.name;
    // Nothing of the table is left to reject anything.
    EXPECT_EQ(rule_set(), "") << c.name;
    EXPECT_FALSE(enabled()) << c.name;
  }
}

// Forty readings, as twenty seconds of the dashboard make them, with a lock file that can't be
// removed (its folder read-only to the reading thread) and a flushed table: the finding is
// written once, and again only after the state has changed in between.
TEST_F(KillSwitch, ReadingsWriteTheSameFindingOnce) {
  const std::string stuck = "Kill switch lock file " + lock_file().string() +
                            " could not be removed: Permission denied (os error 13)";
  std::vector<Record> expected;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
    ASSERT_TRUE(nft({"flush", "table", "inet", "halvane_killswitch"}));
    fs::permissions(lock_file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    RecordCapture capture;
    const int on = in_network([] {
      // Root writes in a read-only folder unless its thread gives up overriding access rights.
      EXPECT_TRUE(halvane::testing::hold_capability(CAP_DAC_OVERRIDE, false));
      int readings_on = 0;
      for (int reading = 0; reading < 40; ++reading) readings_on += killswitch::is_enabled();
      EXPECT_TRUE(halvane::testing::hold_capability(CAP_DAC_OVERRIDE, true));
      return readings_on;
    });
    fs::permissions(lock_file().parent_path(), fs::perms::owner_all);
    EXPECT_EQ(on, 0) << "round " << round;
    EXPECT_EQ(capture.records(), (std::vector<Record>{warning(kGoneOrChanged), warning(stuck)}))
        << "round " << round;
    EXPECT_EQ(rule_set(), "") << "round " << round;
  }
}

// The boot's start, as the kernel tells it.
std::chrono::system_clock::time_point boot_start() {
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string name;
    long long seconds = 0;
    if (fields >> name >> seconds && name == "btime") {
      return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    }
  }
  ADD_FAILURE() << "no btime in /proc/stat";
  return {};
}

// Gives `file` a modification time an hour before the boot began.
void touch_before_the_boot(const fs::path& file) {
  const auto before = boot_start() - std::chrono::hours(1);
  const timespec times[2] = {
      {std::chrono::system_clock::to_time_t(before), 0},
      {std::chrono::system_clock::to_time_t(before), 0},
  };
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A thread of the same network without the right, as a user's program would be.
class KillSwitchWithoutTheRight : public KillSwitch {
 protected:
  void SetUp() override {
    KillSwitch::SetUp();
    if (IsSkipped()) return;
    auto network = halvane::testing::PrivateNetwork::make(network_.get());
    ASSERT_TRUE(network) << network.error();
    user_ = std::move(*network);
    ASSERT_TRUE(user_->run([] { return halvane::testing::give_up_network_admin_right(); }));
  }

  bool enabled_for_the_user() {
    return user_->run([] { return killswitch::is_enabled(); });
  }

  // Standard error while `work` runs on the user's thread.
  template <class Work>
  std::string standard_error_of(Work work) {
    const fs::path captured = scratch_.path() / "stderr";
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    user_->run(std::move(work));
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return read_bytes(captured);
  }

  std::unique_ptr<halvane::testing::PrivateNetwork> user_;
};

TEST_F(KillSwitchWithoutTheRight, SwitchingOnFailsWithTheLibrarysWordsAndLeavesItOff) {
  // The words nft itself, built on the same library, gives a user.
  auto refused =
      network_->run_program({"setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin",
                             system_nft(), "list", "tables"});
  ASSERT_FALSE(refused);
  const std::string library_words = "cache initialization failed: Operation not permitted";
  EXPECT_NE(refused.error().find("netlink: Error: " + library_words), std::string::npos)
      << refused.error();

  RecordCapture capture;
  halvane::Result<void, std::string> enabled_now = halvane::fail("not run");
  const std::string said =
      standard_error_of([&enabled_now] { enabled_now = killswitch::enable(); });
  ASSERT_FALSE(enabled_now);
  EXPECT_EQ(enabled_now.error(), library_words);
  EXPECT_EQ(
      capture.records(),
      (std::vector<Record>{warning("Kill switch rules could not be removed: " + library_words),
                           warning("Kill switch could not be switched on: " + library_words)}));
  // The library's own line for a refused user never reaches the program's output.
  EXPECT_EQ(said.find("you must be root"), std::string::npos) << said;
  // The rules were never loaded, so the lock file was never written.
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(enabled_for_the_user());
  EXPECT_EQ(rule_set(), "");
}

TEST_F(KillSwitchWithoutTheRight, ASwitchOffThatCannotLiftTheRulesKeepsItReadingOn) {
  // Switched on with the right, then off without it, as the status task does at a user's start
  // after a run as root with the same home.
  ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
  {
    RecordCapture capture;
    halvane::Result<void, std::string> disabled;
    const std::string said = standard_error_of([&disabled] { disabled = killswitch::disable(); });
    EXPECT_EQ(said.find("you must be root"), std::string::npos) << said;
    // Refused, with the library's words, as a switch-on would be.
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error(), "cache initialization failed: Operation not permitted");
    EXPECT_EQ(capture.records(),
              std::vector<Record>{
                  warning("Kill switch rules could not be removed: cache initialization failed: "
                          "Operation not permitted: the lock file stays and the switch reads on")});
  }
  EXPECT_EQ(rule_set(), kOurRules);
  EXPECT_EQ(read_bytes(lock_file()), "active");
  // The user can't ask the kernel: the lock file decides. Asked with the right, the table agrees.
  EXPECT_TRUE(enabled_for_the_user());
  EXPECT_TRUE(enabled());

  // A switch-on the user tries fails, and leaves the switch as it was: on.
  EXPECT_FALSE(user_->run([] { return killswitch::enable(); }));
  EXPECT_TRUE(enabled_for_the_user());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(rule_set(), kOurRules);

  // With the right it goes off, both ways.
  EXPECT_TRUE(in_network([] { return killswitch::disable(); }));
  EXPECT_FALSE(enabled_for_the_user());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(rule_set(), "");
}

// Switched on by a run as root, then the machine restarted (the table died with the boot): the
// lock file is older than the boot, so it reads off and goes, with the right or without it. A lock
// file of this boot still decides for the user.
TEST_F(KillSwitchWithoutTheRight, ALockFileFromBeforeThisBootReadsOffAndGoes) {
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "with the right" : "without it");
    ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
    ASSERT_TRUE(nft({"delete", "table", "inet", "halvane_killswitch"}));
    touch_before_the_boot(lock_file());
    EXPECT_FALSE(right ? enabled() : enabled_for_the_user());
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file())));
    EXPECT_FALSE(enabled_for_the_user());
  }
  // With the right and the table still there as loaded (as only a clock set back shows it): the
  // table goes with the file, so that the switch never reads off while it blocks.
  ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
  touch_before_the_boot(lock_file());
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file())));
  EXPECT_EQ(rule_set(), "");
  ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
  EXPECT_TRUE(enabled_for_the_user());
  EXPECT_TRUE(in_network([] { return killswitch::disable(); }));
}

TEST_F(KillSwitch, AQuestionStartsNoProcess) {
  ASSERT_TRUE(in_network([] { return killswitch::enable(); }));
  // Every child that the process has waited for adds its page faults here; a child that ran
  // any program has many.
  auto children_faults = [] {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_minflt;
  };
  const auto before = children_faults();
  for (int question = 0; question < 3; ++question) EXPECT_TRUE(enabled());
  EXPECT_EQ(children_faults(), before);
}

TEST_F(KillSwitch, AFolderThatCannotBeMadeStopsItBeforeAnyRule) {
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
  };
  for (const Case& c : cases) {
    fs::remove_all(config_home_.parent_path());
    c.block(config_home_);

    auto enabled_now = in_network([] { return killswitch::enable(); });
    ASSERT_FALSE(enabled_now) << c.name;
    EXPECT_EQ(enabled_now.error(), c.error) << c.name;
    EXPECT_EQ(rule_set(), "") << c.name;
  }
}

TEST_F(KillSwitch, ALinkOrAFolderAtTheLockFilesPathIsNeverTakenForIt) {
  // Planted where the lock file goes: a link to someone's file, a link to nothing yet, a folder.
  const fs::path precious = scratch_.path() / "precious";
  const fs::path not_yet = scratch_.path() / "not-yet";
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
    write_bytes(precious, "someone else's");
    fs::permissions(precious, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(lock_file().parent_path());
    c.plant(lock_file(), c.target);
    const bool target_was_there = fs::exists(not_yet);

    // Refused before any rule, with nothing changed; the switch reads off.
    RecordCapture capture;
    auto enabled_now = in_network([] { return killswitch::enable(); });
    ASSERT_FALSE(enabled_now) << c.name;
    EXPECT_EQ(enabled_now.error(), c.error) << c.name;
    EXPECT_EQ(capture.records(),
              std::vector<Record>{warning("Kill switch could not be switched on: " + c.error)})
        << c.name;
    EXPECT_EQ(rule_set(), "") << c.name;
    EXPECT_EQ(read_bytes(precious), "someone else's") << c.name;
    EXPECT_EQ(fs::exists(not_yet), target_was_there) << c.name;
    EXPECT_FALSE(enabled()) << c.name;

    // Switching off removes a link itself and leaves its target; a folder it didn't make stays.
    EXPECT_TRUE(in_network([] { return killswitch::disable(); }));
    EXPECT_EQ(read_bytes(precious), "someone else's") << c.name;
    EXPECT_EQ(fs::exists(not_yet), target_was_there) << c.name;
    if (c.target.empty()) {
      EXPECT_TRUE(fs::is_directory(lock_file() / "inside")) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock_file()))) << c.name;
      // Nothing in the way any more: the switch goes on.
      EXPECT_TRUE(in_network([] { return killswitch::enable(); })) << c.name;
      EXPECT_EQ(read_bytes(precious), "someone else's") << c.name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file()))) << c.name;
      EXPECT_TRUE(in_network([] { return killswitch::disable(); }));
    }
    EXPECT_FALSE(enabled()) << c.name;
  }
}

TEST_F(KillSwitch, CallsFromSeveralThreadsLeaveTheFileAndTheRulesInAgreement) {
  // As quick clicks on the settings' toggle do: switching on and off at the same time, each on a
  // thread of its own (in the namespace, as threads started there are). Whatever order they
  // take, the lock file exists exactly when the table does.
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  std::atomic<int> failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    in_network([&failures] {
      std::vector<std::jthread> threads;
      threads.reserve(kThreads);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
          if (t % 2 == 0) {
            if (!killswitch::enable()) ++failures;
          } else if (!killswitch::disable()) {
            ++failures;
          }
        });
      }
    });
    const std::string rules = rule_set();
    EXPECT_TRUE(rules.empty() || rules == kOurRules) << rules;
    EXPECT_EQ(fs::exists(lock_file()), !rules.empty()) << "round " << round;
    EXPECT_EQ(enabled(), !rules.empty()) << "round " << round;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
