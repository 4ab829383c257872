// The finished program, end to end: started as a user starts it, under a private X server, with
// the box simulator at the box's own address 192.168.100.1:4430 — both inside a private network
// namespace, so that nothing can leave the machine. What the test looks at is what a user or the
// box would see: the box's request log, the tray as a tray host sees it over D-Bus, the window's
// contents as a screen reader reads them, the firewall rules in the namespace, its exit code.
// Pictures of the window are kept in the build folder for review.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scene.hpp"
#include "tray_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvane::e2e::Environment;
using halvane::e2e::eventually;
using halvane::e2e::Process;
using halvane::e2e::ProgramEndToEnd;
using halvane::e2e::Scene;
using halvane::e2e::Session;

// How a screen reader names the program: after its program name, the application identifier,
// which also names the window's class and the desktop entry.
constexpr const char* kAccessibleName = "com.halvane.desktop";

TEST_F(ProgramEndToEnd, ABoxNotSetUpGetsTheWizardAndTheTrayQuitsWithZero) {
  Scene scene(*network_, /*box_set_up=*/false);
  // The kill switch was left on by a run whose window was closed: its table and its lock file.
  halvane::testing::write_bytes(scene.lock_file(), "active");
  scene.load_kill_switch_table();
  ASSERT_TRUE(scene.kill_switch_table_loaded());
  halvane::testing::TrayHost host(Session::get().bus_address());
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  // The status task switches it off at start: the table gone, then the lock file.
  EXPECT_TRUE(eventually([&] { return !fs::exists(scene.lock_file()); }, 90s));
  EXPECT_FALSE(scene.kill_switch_table_loaded()) << scene.program_log();

  // The box sees the status stream, then the wizard's own Wi-Fi scan.
  EXPECT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 90s));
  EXPECT_TRUE(eventually([&] { return scene.box_received("GET /api/wifi/scan"); }, 90s))
      << scene.program_log();

  // The window shows the setup wizard's first step, not the dashboard.
  std::vector<halvane::e2e::AccessibleNode> nodes;
  EXPECT_TRUE(eventually(
      [&] {
        nodes = reader.nodes(kAccessibleName);
        return has_node(nodes, "heading", "Connexion WiFi");
      },
      90s));
  EXPECT_TRUE(has_node(nodes, "push button", "Scanner les r\u00e9seaux"));
  EXPECT_FALSE(has_node(nodes, "push button", "Changer d'identit\u00e9"));
  scene.take_picture("setup-wizard.png");

  // The tray, as a tray host sees it: the state in its title, the menu's labels.
  auto item = host.wait_for_item(90s);
  ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
  EXPECT_TRUE(eventually(
      [&] { return host.string_property(*item, "Title") == "Halvane \u2014 Prot\u00e9g\u00e9"; },
      90s))
      << host.string_property(*item, "Title");
  std::vector<std::string> labels;
  for (const auto& entry : host.menu(*item)) labels.push_back(entry.separator ? "-" : entry.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Changer d'identit\u00e9", "Red\u00e9marrer la Box",
                                      "Ouvrir le Dashboard", "-", "Param\u00e8tres", "Quitter"}));

  // A new identity straight from the tray, without confirmation.
  ASSERT_TRUE(host.click(*item, "Changer d'identit\u00e9"));
  EXPECT_TRUE(eventually([&] { return scene.box_received("POST /api/tor/new-identity"); }, 90s));

  // "Quitter": the kill switch off again (its table back meanwhile, as if switched on), then the
  // program ends with code 0.
  scene.load_kill_switch_table();
  ASSERT_TRUE(host.click(*item, "Quitter"));
  EXPECT_EQ(program.wait_for_exit(90s), 0) << scene.program_log();
  EXPECT_FALSE(scene.kill_switch_table_loaded());
}

TEST_F(ProgramEndToEnd, ABoxSetUpGetsTheDashboard) {
  Scene scene(*network_, /*box_set_up=*/true);
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  std::vector<halvane::e2e::AccessibleNode> nodes;
  EXPECT_TRUE(eventually(
      [&] {
        nodes = reader.nodes(kAccessibleName);
        return has_node(nodes, "push button", "Changer d'identit\u00e9");
      },
      40s))
      << scene.program_log();
  EXPECT_FALSE(has_node(nodes, "heading", "Connexion WiFi"));
  EXPECT_TRUE(scene.box_received("GET /api/status/stream"));
  // Let the bootstrap reach 100 before the picture, so it shows the protected state.
  std::this_thread::sleep_for(2s);
  scene.take_picture("dashboard.png");
  EXPECT_FALSE(scene.box_received("GET /api/wifi/scan"));

  // Ending it from outside (a session that logs out) is not an error of the program's.
  EXPECT_TRUE(program.stop().has_value());
}

// The colour at the centre of a PNG file, as "#RRGGBB"; empty when the file doesn't decode.
std::string centre_colour(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  const std::size_t width = image.width;
  const std::size_t at = ((image.height / 2) * width + width / 2) * 4;
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "#%02X%02X%02X", pixels[at], pixels[at + 1],
                pixels[at + 2]);
  return text.data();
}

TEST_F(ProgramEndToEnd, TheTrayShowsAPausedBoxPausedAndItsSettingsItemOpensTheSettings) {
  const std::string protected_title = "Halvane \u2014 Prot\u00e9g\u00e9";
  const std::string paused_title = "Halvane \u2014 En pause";
  Scene scene(*network_, /*box_set_up=*/true);
  halvane::testing::TrayHost host(Session::get().bus_address());
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  auto item = host.wait_for_item(90s);
  ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
  ASSERT_TRUE(
      eventually([&] { return host.string_property(*item, "Title") == protected_title; }, 90s))
      << host.string_property(*item, "Title");

  // The user pauses the protection, as the dashboard's Pause button asks the box to.
  const auto tell_box = [&](const std::string& path) {
    Process curl(network_.get(),
                 {"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-d", "{}",
                  "http://192.168.100.1:4430" + path},
                 Environment{{"PATH", "/usr/bin:/bin"}}, scene.root() / "curl.out");
    return curl.wait_for_exit(90s) == 0;
  };
  ASSERT_TRUE(tell_box("/api/pause"));
  EXPECT_TRUE(eventually([&] { return host.string_property(*item, "Title") == paused_title; }, 90s))
      << host.string_property(*item, "Title");
  EXPECT_EQ(centre_colour(host.string_property(*item, "IconName")), "#FF8800");

  // Status after status with Tor at 100, the tray keeps saying paused, in step with the window.
  const bool ever_protected =
      eventually([&] { return host.string_property(*item, "Title") != paused_title; }, 2s);
  EXPECT_FALSE(ever_protected) << host.string_property(*item, "Title");
  EXPECT_TRUE(eventually(
      [&] { return has_node(reader.nodes(kAccessibleName), "push button", "\u25b6 Reprendre"); },
      90s));
  scene.take_picture("dashboard-paused.png");

  // Resumed, it is protected again.
  ASSERT_TRUE(tell_box("/api/resume"));
  EXPECT_TRUE(
      eventually([&] { return host.string_property(*item, "Title") == protected_title; }, 90s));
  EXPECT_EQ(centre_colour(host.string_property(*item, "IconName")), "#00FF88");

  // The tray's "Paramètres" opens the settings over the dashboard; until then they are out of
  // reach, not even read out.
  EXPECT_FALSE(has_node(reader.nodes(kAccessibleName), "push button", "Enregistrer les bridges"));
  ASSERT_TRUE(host.click(*item, "Param\u00e8tres"));
  EXPECT_TRUE(eventually(
      [&] {
        return has_node(reader.nodes(kAccessibleName), "push button", "Enregistrer les bridges");
      },
      90s));
  EXPECT_TRUE(program.stop().has_value());
}

}  // namespace
