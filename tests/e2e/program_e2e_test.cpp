// The finished program, end to end: started as a user starts it, under a private X server, with
// the box simulator at the box's own address 192.168.100.1:4430 — both inside a private network
// namespace, so that nothing can leave the machine. What the test looks at is what a user or the
// box would see: the box's request log, the tray as a tray host sees it over D-Bus, the window's
// contents as a screen reader reads them, the firewall commands the program ran, its exit code.
// Pictures of the window are kept in the build folder for review.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scene.hpp"
#include "tray_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvane::e2e::eventually;
using halvane::e2e::Process;
using halvane::e2e::ProgramEndToEnd;
using halvane::e2e::Scene;
using halvane::e2e::Session;

const std::string kDeleteAllow = "advfirewall|firewall|delete|rule|name=Halvane-KillSwitch-Allow|";
const std::string kDeleteBlock = "advfirewall|firewall|delete|rule|name=Halvane-KillSwitch-Block|";

TEST_F(ProgramEndToEnd, ABoxNotSetUpGetsTheWizardAndTheTrayQuitsWithZero) {
  Scene scene(*network_, /*box_set_up=*/false);
  // The kill switch was left on by a run whose window was closed.
  halvane::testing::write_bytes(scene.lock_file(), "active");
  halvane::testing::TrayHost host(Session::get().bus_address());
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  // The status task switches it off at start: both rules deleted, the lock file gone.
  EXPECT_TRUE(eventually([&] { return scene.netsh_runs().size() >= 2; }, 30s));
  EXPECT_EQ(scene.netsh_runs(), (std::vector<std::string>{kDeleteAllow, kDeleteBlock}));
  EXPECT_TRUE(eventually([&] { return !fs::exists(scene.lock_file()); }, 10s));

  // The box sees the status stream, then the wizard's own Wi-Fi scan.
  EXPECT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 30s));
  EXPECT_TRUE(eventually([&] { return scene.box_received("GET /api/wifi/scan"); }, 30s))
      << scene.program_log();

  // The window shows the setup wizard's first step, not the dashboard.
  std::vector<halvane::e2e::AccessibleNode> nodes;
  EXPECT_TRUE(eventually(
      [&] {
        nodes = reader.nodes("halvane-desktop");
        return has_node(nodes, "heading", "Connexion WiFi");
      },
      30s));
  EXPECT_TRUE(has_node(nodes, "push button", "Scanner les r\u00e9seaux"));
  EXPECT_FALSE(has_node(nodes, "push button", "Changer d'identit\u00e9"));
  scene.take_picture("setup-wizard.png");

  // The tray, as a tray host sees it: the state in its title, the menu's labels.
  auto item = host.wait_for_item(30s);
  ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
  EXPECT_TRUE(eventually(
      [&] { return host.string_property(*item, "Title") == "Halvane \u2014 Prot\u00e9g\u00e9"; },
      30s))
      << host.string_property(*item, "Title");
  std::vector<std::string> labels;
  for (const auto& entry : host.menu(*item)) labels.push_back(entry.separator ? "-" : entry.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Changer d'identit\u00e9", "Red\u00e9marrer la Box",
                                      "Ouvrir le Dashboard", "-", "Param\u00e8tres", "Quitter"}));

  // A new identity straight from the tray, without confirmation.
  ASSERT_TRUE(host.click(*item, "Changer d'identit\u00e9"));
  EXPECT_TRUE(eventually([&] { return scene.box_received("POST /api/tor/new-identity"); }, 20s));

  // "Quitter": the kill switch off again, then the program ends with code 0.
  ASSERT_TRUE(host.click(*item, "Quitter"));
  EXPECT_EQ(program.wait_for_exit(30s), 0) << scene.program_log();
  EXPECT_EQ(scene.netsh_runs(),
            (std::vector<std::string>{kDeleteAllow, kDeleteBlock, kDeleteAllow, kDeleteBlock}));
}

TEST_F(ProgramEndToEnd, ABoxSetUpGetsTheDashboard) {
  Scene scene(*network_, /*box_set_up=*/true);
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  std::vector<halvane::e2e::AccessibleNode> nodes;
  EXPECT_TRUE(eventually(
      [&] {
        nodes = reader.nodes("halvane-desktop");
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

}  // namespace
