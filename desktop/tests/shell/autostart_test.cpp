#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "fakes.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::command::Answer;
using halvane::command::Responder;
using namespace halvane::shell;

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
  EXPECT_EQ(*autostart_folder(), root_ / "config" / "autostart");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(*autostart_folder(), root_ / "home" / ".config" / "autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*autostart_folder(), root_ / "home" / ".config" / "autostart");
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

TEST_F(TemporaryHome, PluginStartsThisProgramWithItsArgument) {
  auto plugin = make_autostart_plugin({"--minimized"});
  AppConfig config;
  config.identifier = "com.halvane.desktop";
  config.product_name = "Halvane";
  PackageInfo package;
  halvane::command::ManagedObjects managed;
  BridgeOptions bridge;
  PluginSetup setup{config, package, managed, bridge};
  ASSERT_TRUE(plugin->setup(setup));
  EXPECT_FALSE(bridge.open_links);

  halvane::shell::testing::FakeAuthority authority({}, {});
  halvane::shell::testing::FakeApp app;
  auto invoke = [&](std::string_view command) {
    std::optional<Answer> answer;
    Responder responder([&](Answer a) { answer = std::move(a); });
    const halvane::command::Arguments args = nlohmann::json::object();
    const CallOrigin origin{"main", "main", true, "halvane://localhost/"};
    const std::string name = "autostart:" + std::string(command);
    plugin->invoke(BuiltinCall{name, command, args, origin, authority, app, responder});
    return answer.value_or(Answer{});
  };

  EXPECT_EQ(invoke("is_enabled"), (Answer{true, "false"}));
  EXPECT_EQ(invoke("enable"), (Answer{true, "null"}));
  EXPECT_EQ(invoke("is_enabled"), (Answer{true, "true"}));
  const std::string entry =
      read_file(root_ / "config" / "autostart" / "com.halvane.desktop.desktop");
  const std::string program = *current_program_path();
  EXPECT_NE(entry.find("\nExec=\"" + program + "\" --minimized\n"), std::string::npos) << entry;
  EXPECT_EQ(invoke("disable"), (Answer{true, "null"}));
  EXPECT_EQ(invoke("is_enabled"), (Answer{true, "false"}));
}

}  // namespace
