#include "shell/autostart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../support/planted_links.hpp"
#include "fakes.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::command::Answer;
using halvane::command::Responder;
using namespace halvane::shell;
using halvane::testing::kNobody;
using halvane::testing::make_folder_of;
using halvane::testing::plant_link_of;
using halvane::testing::refusal;
using halvane::testing::running_as_root;
using halvane::testing::snapshot;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary home with the XDG variables pointing into it, restored afterwards.
class TemporaryHome : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("halvane-autostart-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "home");
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DesktopExecLine, QuotesTheProgramAndEscapesWhatTheFormatReserves) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/halvane-desktop", R"("/usr/bin/halvane-desktop" --minimized)"},
      {"/opt/Hal vane/app", R"("/opt/Hal vane/app" --minimized)"},
      {"/opt/a\"b$c`d", R"("/opt/a\\"b\\$c\\`d" --minimized)"},
      // A literal backslash takes four: one pair for the quoting, doubled by the string escape.
      {"/opt/back\\slash", R"("/opt/back\\\\slash" --minimized)"},
      {"/opt/100%/app", R"("/opt/100%%/app" --minimized)"},
  };
  for (const auto& [program, line] : cases) {
    EXPECT_EQ(desktop_exec_line(program, {"--minimized"}), line) << program;
  }
  EXPECT_EQ(desktop_exec_line("/p", {"two words", "plain"}), R"("/p" "two words" plain)");
}

TEST_F(TemporaryHome, FolderFollowsXdgConfigHomeOrTheHome) {
  EXPECT_EQ(autostart_folder()->full(), root_ / "config" / "autostart");
  // Outside the home folder, the folders that are root's (or, for a test run as a user, the
  // first that is missing) are the system's.
  EXPECT_EQ(autostart_folder()->system_part(), root_);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(autostart_folder()->full(), root_ / "home" / ".config" / "autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_folder()->full(), root_ / "home" / ".config" / "autostart");
  // Under the home folder, the home folder itself is checked, and the folders above it are the
  // system's.
  EXPECT_EQ(autostart_folder()->checked_part(), fs::path("home") / ".config" / "autostart");
}

TEST_F(TemporaryHome, EnableDisableRoundTrip) {
  Autostart autostart(AutostartEntry{"com.halvane.desktop",
                                     "Halvane",
                                     "/opt/Halvane Desktop/halvane-desktop",
                                     {"--minimized"}},
                      *autostart_folder());
  const fs::path file = root_ / "config" / "autostart" / "com.halvane.desktop.desktop";
  EXPECT_EQ(autostart.file(), file);
  EXPECT_FALSE(*autostart.is_enabled());
  ASSERT_TRUE(autostart.disable()) << "disabling what is off is no error";

  ASSERT_TRUE(autostart.enable());  // creates the missing folder
  ASSERT_TRUE(autostart.enable());  // and replaces its own entry
  EXPECT_TRUE(*autostart.is_enabled());
  EXPECT_EQ(read_file(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Halvane\n"
            "Exec=\"/opt/Halvane Desktop/halvane-desktop\" --minimized\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TemporaryHome, EnableNeverWritesThroughALinkPlantedBesideOrAtTheEntry) {
  Autostart autostart(AutostartEntry{"com.halvane.desktop", "Halvane", "/p", {}},
                      *autostart_folder());
  const fs::path file = autostart.file();
  const fs::path target = root_ / "someone-elses";
  for (const fs::path& planted : {fs::path(file.string() + ".tmp"), file}) {
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(target) << "precious";
    fs::create_symlink(target, planted);

    ASSERT_TRUE(autostart.enable()) << planted;
    EXPECT_EQ(read_file(target), "precious") << planted;
    // The entry is a file of its own, readable by the session manager.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << planted;
    EXPECT_EQ(read_file(file),
              autostart_file_text(AutostartEntry{"com.halvane.desktop", "Halvane", "/p", {}}))
        << planted;
    EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_read) != fs::perms::none);

    // Disabling removes the entry itself, whatever it is, never a link's target.
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(read_file(target), "precious") << planted;
  }
  // A link standing at the entry's place is removed as a link.
  fs::create_symlink(target, file);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  EXPECT_EQ(read_file(target), "precious");
}

TEST_F(TemporaryHome, EnableReportsAFolderThatCannotBeMade) {
  std::ofstream(root_ / "config") << "a file where the folder should be";
  Autostart autostart(AutostartEntry{"com.halvane.desktop", "Halvane", "/p", {}},
                      *autostart_folder());
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find((root_ / "config" / "autostart").string()), std::string::npos)
      << enabled.error();
  EXPECT_FALSE(*autostart.is_enabled());
}

// The autostart plugin, set up as the program sets it up, and its commands called as the page
// calls them.
class AutostartCommands {
 public:
  AutostartCommands() {
    config_.identifier = "com.halvane.desktop";
    config_.product_name = "Halvane";
    PluginSetup setup{config_, package_, managed_, bridge_};
    if (!plugin_->setup(setup)) throw std::runtime_error("the autostart plugin did not set up");
  }

  Answer invoke(std::string_view command) {
    std::optional<Answer> answer;
    Responder responder([&](Answer a) { answer = std::move(a); });
    const halvane::command::Arguments args = nlohmann::json::object();
    const CallOrigin origin{"main", "main", true, "halvane://localhost/"};
    const std::string name = "autostart:" + std::string(command);
    plugin_->invoke(BuiltinCall{name, command, args, origin, authority_, app_, responder});
    return answer.value_or(Answer{});
  }

  bool opens_links() const { return bridge_.open_links; }

 private:
  std::unique_ptr<Plugin> plugin_ = make_autostart_plugin({"--minimized"});
  AppConfig config_;
  PackageInfo package_;
  halvane::command::ManagedObjects managed_;
  BridgeOptions bridge_;
  halvane::shell::testing::FakeAuthority authority_{{}, {}};
  halvane::shell::testing::FakeApp app_;
};

TEST_F(TemporaryHome, PluginStartsThisProgramWithItsArgument) {
  AutostartCommands commands;
  EXPECT_FALSE(commands.opens_links());
  EXPECT_EQ(commands.invoke("is_enabled"), (Answer{true, "false"}));
  EXPECT_EQ(commands.invoke("enable"), (Answer{true, "null"}));
  EXPECT_EQ(commands.invoke("is_enabled"), (Answer{true, "true"}));
  const std::string entry =
      read_file(root_ / "config" / "autostart" / "com.halvane.desktop.desktop");
  const std::string program = *current_program_path();
  EXPECT_NE(entry.find("\nExec=\"" + program + "\" --minimized\n"), std::string::npos) << entry;
  EXPECT_EQ(commands.invoke("disable"), (Answer{true, "null"}));
  EXPECT_EQ(commands.invoke("is_enabled"), (Answer{true, "false"}));
}

TEST_F(TemporaryHome, ALinkOfNobodyIntoARootOnlyFolderIsNeverFollowed) {
  if (!running_as_root()) GTEST_SKIP() << "planting links of others needs root";
  const fs::path config = root_ / "config";
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    fs::path link;   // where nobody's link stands
    fs::path entry;  // where the entry would be reached through it
  };
  const Case cases[] = {
      {"at the autostart folder", config / "autostart", elsewhere / "com.halvane.desktop.desktop"},
      {"at the configuration home", config,
       elsewhere / "autostart" / "com.halvane.desktop.desktop"},
  };
  AutostartCommands commands;
  for (const Case& c : cases) {
    fs::remove_all(config);
    fs::remove_all(elsewhere);
    fs::create_directories(c.link.parent_path());
    make_folder_of(elsewhere, 0);
    // An entry of someone else's, which asking, switching off and on must all leave alone.
    fs::create_directories(c.entry.parent_path());
    std::ofstream(c.entry) << "[Desktop Entry]\nExec=/their/own\n";
    plant_link_of(kNobody, elsewhere, c.link);
    const auto before = snapshot(elsewhere);
    const std::string refused = refusal(c.link, kNobody, 0);

    for (const char* command : {"is_enabled", "disable", "enable"}) {
      const Answer answer = commands.invoke(command);
      EXPECT_FALSE(answer.resolved) << c.name << ", " << command << ": " << answer.json;
      EXPECT_NE(answer.json.find(refused), std::string::npos)
          << c.name << ", " << command << ": " << answer.json;
      EXPECT_EQ(snapshot(elsewhere), before) << c.name << ", " << command;
    }
  }
}

TEST_F(TemporaryHome, ALinkIntoAFolderOfItsOwnOwnerIsFollowed) {
  if (!running_as_root()) GTEST_SKIP() << "handing links over to another user needs root";
  const fs::path elsewhere = root_ / "elsewhere";
  make_folder_of(elsewhere, kNobody);
  fs::create_directories(root_ / "config");
  plant_link_of(kNobody, elsewhere, root_ / "config" / "autostart");

  AutostartCommands commands;
  EXPECT_EQ(commands.invoke("enable"), (Answer{true, "null"}));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "com.halvane.desktop.desktop"));
  EXPECT_EQ(commands.invoke("is_enabled"), (Answer{true, "true"}));
  EXPECT_EQ(commands.invoke("disable"), (Answer{true, "null"}));
  EXPECT_FALSE(fs::exists(elsewhere / "com.halvane.desktop.desktop"));
}

// As root with a home of nobody's and the configuration home left to it (~/.config): the folders
// and the entry that enabling makes are nobody's; one named under nobody's link into a folder of
// root's, below the home folder, is refused.
TEST_F(TemporaryHome, AsRootInAUsersHomeTheEntryIsTheUsersAndItsLinksAreChecked) {
  if (!running_as_root()) GTEST_SKIP() << "a home of another user's needs root";
  const fs::path home = root_ / "home";
  make_folder_of(home, kNobody);
  ::unsetenv("XDG_CONFIG_HOME");
  AutostartCommands commands;
  EXPECT_EQ(commands.invoke("enable"), (Answer{true, "null"}));
  const fs::path folder = home / ".config" / "autostart";
  for (const fs::path& made : {home / ".config", folder, folder / "com.halvane.desktop.desktop"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, kNobody) << made;
  }
  EXPECT_EQ(commands.invoke("disable"), (Answer{true, "null"}));

  const fs::path elsewhere = root_ / "elsewhere";
  make_folder_of(elsewhere, 0);
  plant_link_of(kNobody, elsewhere, home / "dots");
  ::setenv("XDG_CONFIG_HOME", (home / "dots" / "config").c_str(), 1);
  const Answer refused = commands.invoke("enable");
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.json.find(refusal(home / "dots", kNobody, 0)), std::string::npos)
      << refused.json;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(TemporaryHome, AFolderSwappedForALinkWhileTheEntryIsWrittenKeepsNoTemporary) {
  // Another process swaps the autostart folder with a link (of the same user: it is followed) to
  // another folder, back and forth in one step each, while the entry is written again and again.
  // Every write that begins in one folder ends there: no temporary is left anywhere.
  const fs::path config = root_ / "config";
  const fs::path other = root_ / "other";
  fs::create_directories(config / "autostart");
  fs::create_directories(other);
  fs::create_symlink(other, config / "swap");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    while (!stop) {
      for (int twice = 0; twice < 2; ++twice) {
        ::renameat2(AT_FDCWD, (config / "autostart").c_str(), AT_FDCWD, (config / "swap").c_str(),
                    RENAME_EXCHANGE);
      }
    }
  });
  AutostartCommands commands;
  for (int round = 0; round < 500; ++round) commands.invoke("enable");
  stop = true;
  swapper.join();

  for (const fs::path& place : {config, other}) {
    for (const auto& entry : fs::recursive_directory_iterator(place)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

}  // namespace
