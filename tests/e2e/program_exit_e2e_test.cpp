// The ways out of the finished program, end to end: after a long idle spell with the box sending
// statuses, "Quitter" ends it with code 0; "Quitter" while the page's kill switch calls pile up
// ends it with the switch off; a run without the right can't switch off what a run with it left
// on, and says so; a logout's or `kill`'s signal ends it as closing the window does.
// Each time nothing is left behind and, in the sanitizer build, nothing is reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "scene.hpp"
#include "tray_host.hpp"

namespace halvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines of a sanitizer's report (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer)
// in the program's output.
std::vector<std::string> sanitizer_reports(const std::string& log) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find("Sanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos) {
      found.push_back(line);
    }
    start = end + 1;
  }
  return found;
}

// The folder of the picture the tray host was told to show: the program's private icon folder.
fs::path tray_picture_folder(halvane::testing::TrayHost& host,
                             const halvane::testing::RegisteredItem& item) {
  const fs::path icon = host.string_property(item, "IconName");
  if (icon.is_absolute()) return icon.parent_path();
  return host.string_property(item, "IconThemePath");
}

constexpr auto kProtected = "Halvane \u2014 Prot\u00e9g\u00e9";

// Half a minute idle, once with the box sending three statuses a second and once with a box that
// sends one status and then nothing: with the page this quiet, the web engine lets its idle
// JavaScript context go meanwhile. Either way "Quitter" ends the program with code 0.
TEST_F(ProgramEndToEnd, QuitsFromTheTrayCleanlyAfterHalfAMinuteIdle) {
  for (const auto status_interval : {300ms, 120000ms}) {
    SCOPED_TRACE("a status every " + std::to_string(status_interval.count()) + " ms");
    const bool statuses_flow = status_interval < 1s;
    Scene scene(*network_, /*box_set_up=*/true, status_interval);
    halvane::testing::TrayHost host(Session::get().bus_address());
    Process& program = scene.start_program();

    auto item = host.wait_for_item(60s);
    ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
    if (statuses_flow) {
      EXPECT_TRUE(
          eventually([&] { return host.string_property(*item, "Title") == kProtected; }, 90s));
    }

    // Nothing happens but the box's statuses and the page's start-up update check.
    std::this_thread::sleep_for(32s);
    ASSERT_FALSE(program.wait_for_exit(0ms).has_value()) << scene.program_log();
    if (statuses_flow) {
      EXPECT_EQ(host.string_property(*item, "Title"), kProtected);
    }

    ASSERT_TRUE(host.click(*item, "Quitter"));
    EXPECT_EQ(program.wait_for_exit(60s), 0) << scene.program_log();
    EXPECT_EQ(sanitizer_reports(scene.program_log()), std::vector<std::string>{})
        << scene.program_log();
  }
}

// The page sends thousands of switch-ons at once and "Quitter" is chosen while they are still
// being worked through: none of those still waiting runs after the switch-off, so the program
// ends with the switch off, its table and its lock file gone.
TEST_F(ProgramEndToEnd, QuitWhileKillSwitchCallsWaitEndsWithTheSwitchOff) {
  Scene scene(*network_, /*box_set_up=*/true);
  halvane::testing::TrayHost host(Session::get().bus_address());
  Process& program = scene.start_program(/*page_probe=*/true);
  auto item = host.wait_for_item(60s);
  ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
  // After the status task's own switch-off at start.
  ASSERT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 90s));

  auto sent = scene.run_in_page(R"(
    const calls = [];
    for (let i = 0; i < 5000; i++) calls.push(window.shell.invoke("enable_kill_switch", {}));
    await calls[0];
    return "on";
  )",
                                60s);
  ASSERT_TRUE(sent) << "no answer\n" << scene.program_log();
  ASSERT_EQ(*sent, "on") << sent->dump();
  ASSERT_TRUE(scene.kill_switch_table_loaded());

  ASSERT_TRUE(host.click(*item, "Quitter"));
  EXPECT_EQ(program.wait_for_exit(60s), 0) << scene.program_log();
  EXPECT_FALSE(scene.kill_switch_table_loaded());
  EXPECT_FALSE(fs::exists(scene.lock_file()));
  EXPECT_EQ(sanitizer_reports(scene.program_log()), std::vector<std::string>{})
      << scene.program_log();
}

// The kill switch's rules as a run with the network-administration right loads them.
constexpr const char* kKillSwitchRules = R"(table inet halvane_killswitch {
  chain output {
    type filter hook output priority filter; policy accept;
    oif "lo" accept
    ip daddr 192.168.100.1 accept
    ct state related icmp type destination-unreachable icmp code admin-prohibited accept
    ct state related icmpv6 type destination-unreachable icmpv6 code admin-prohibited accept
    reject with icmpx admin-prohibited
  }
  chain forward {
    type filter hook forward priority filter; policy accept;
    iif "lo" accept
    oif "lo" accept
    ip daddr 192.168.100.1 accept
    ip saddr 192.168.100.1 ct state established,related accept
    reject with icmpx admin-prohibited
  }
}
)";

// Switched on by a run with the right, then the user's own start without it: neither the start's
// switch-off nor the page's can lift the rules, so the lock file stays, the page's switch-off is
// rejected with the library's words, and the switch reads on while the table is there.
TEST_F(ProgramEndToEnd, KillSwitchLeftOnByARunWithTheRightStaysOnWithoutIt) {
  Scene scene(*network_, /*box_set_up=*/true);
  scene.load_kill_switch_table(kKillSwitchRules);
  halvane::testing::write_bytes(scene.lock_file(), "active");
  Process& program = scene.start_program(/*page_probe=*/true, /*network_admin_right=*/false);
  ASSERT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 90s))
      << scene.program_log();

  auto outcome = scene.run_in_page(R"(
    const off = await window.shell.invoke("disable_kill_switch", {}).then(
        () => "resolved", (error) => "rejected: " + String(error));
    const on = await window.shell.invoke("is_kill_switch_enabled", {});
    return {off, on};
  )",
                                   60s);
  ASSERT_TRUE(outcome) << "no answer\n" << scene.program_log();
  EXPECT_EQ(*outcome, (nlohmann::json{
                          {"off", "rejected: cache initialization failed: Operation not permitted"},
                          {"on", true}}))
      << scene.program_log();
  EXPECT_TRUE(scene.kill_switch_table_loaded());
  EXPECT_TRUE(fs::exists(scene.lock_file()));
  // The start's own switch-off was refused too, and kept the lock file.
  EXPECT_NE(scene.program_log().find("Kill switch rules could not be removed: cache initialization "
                                     "failed: Operation not permitted: the lock file stays and "
                                     "the switch reads on"),
            std::string::npos)
      << scene.program_log();
  EXPECT_EQ(program.stop(60s), 0);
  EXPECT_EQ(sanitizer_reports(scene.program_log()), std::vector<std::string>{})
      << scene.program_log();
}

TEST_F(ProgramEndToEnd, ALogoutOrKillEndsItAsClosingTheWindowDoes) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    Scene scene(*network_, /*box_set_up=*/true);
    halvane::testing::TrayHost host(Session::get().bus_address());
    Process& program = scene.start_program();

    auto item = host.wait_for_item(60s);
    ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
    const fs::path pictures = tray_picture_folder(host, *item);
    EXPECT_TRUE(fs::is_directory(pictures)) << pictures;
    // The start switched the kill switch off before it looked for the box; the user then
    // switched it on.
    ASSERT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 90s));
    scene.load_kill_switch_table();
    halvane::testing::write_bytes(scene.lock_file(), "active");

    ASSERT_EQ(::kill(program.pid(), signal), 0);
    EXPECT_EQ(program.wait_for_exit(60s), 0) << scene.program_log();
    EXPECT_FALSE(fs::exists(pictures)) << pictures;
    // As when the window is closed, the switch stays as it was: its table and its lock kept.
    EXPECT_TRUE(scene.kill_switch_table_loaded());
    EXPECT_TRUE(fs::exists(scene.lock_file()));
    EXPECT_EQ(sanitizer_reports(scene.program_log()), std::vector<std::string>{})
        << scene.program_log();
  }
}

}  // namespace
}  // namespace halvane::e2e
