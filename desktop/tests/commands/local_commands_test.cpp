// The commands that don't talk to the box, through the dispatcher: the kill switch with a
// recording netsh, the USB check with a recording ipconfig, the status queries over the shared
// state, and the application-update check over https.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "box_status/box_status.hpp"
#include "command_calls.hpp"
#include "commands/dispatcher.hpp"
#include "fake_programs.hpp"
#include "run_task.hpp"
#include "shell/updater.hpp"
#include "state/state.hpp"
#include "test_server.hpp"
#include "updater/app_updater.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::command::Bytes;
using halvane::command::ManagedObjects;
using halvane::testing::CallOutcome;
using halvane::testing::path_with;
using halvane::testing::read_bytes;
using halvane::testing::recorded_lines;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using halvane::testing::write_bytes;
using halvane::testing::write_script;
using nlohmann::json;

CallOutcome call(std::string name, std::shared_ptr<const ManagedObjects> managed,
                 halvane::command::Arguments arguments = json::object()) {
  return halvane::testing::call_command(halvane_app::commands::invoke_dispatcher, std::move(name),
                                        std::move(arguments), std::move(managed));
}

// A configuration home that doesn't exist yet, and recording stand-ins for netsh and ipconfig
// first on PATH.
class LocalCommands : public ::testing::Test {
 protected:
  LocalCommands()
      : config_home_(scratch_.path() / "home" / ".config"),
        bin_(scratch_.path() / "bin"),
        xdg_("XDG_CONFIG_HOME", config_home_.string()),
        path_("PATH", path_with(bin_)) {
    fs::create_directories(bin_);
    write_script(bin_ / "netsh",
                 halvane::testing::record_arguments_to(netsh_log()) +
                     "echo 'The requested operation requires elevation.'\nexit 1\n");
    write_script(bin_ / "ipconfig", halvane::testing::record_arguments_to(ipconfig_log()) +
                                        "cat '" + listing().string() + "'\nexit 1\n");
    write_bytes(listing(), "");
  }

  fs::path lock_file() const { return config_home_ / "halvane" / "kill-switch.lock"; }
  fs::path netsh_log() const { return scratch_.path() / "netsh.log"; }
  fs::path ipconfig_log() const { return scratch_.path() / "ipconfig.log"; }
  fs::path listing() const { return scratch_.path() / "listing.txt"; }

  CallOutcome call(std::string name, halvane::command::Arguments arguments = json::object()) {
    return ::call(std::move(name), managed_, std::move(arguments));
  }

  ScratchDir scratch_;
  fs::path config_home_;
  fs::path bin_;
  ScopedEnv xdg_;
  ScopedEnv path_;
  std::shared_ptr<const ManagedObjects> managed_ = std::make_shared<ManagedObjects>();
};

TEST_F(LocalCommands, TheKillSwitchCommandsAnswerBeforeTheDispatcherReturns) {
  struct Step {
    std::string name;
    std::string answer;
    std::size_t netsh_runs;  // in all, after the step
  };
  const Step steps[] = {
      {"is_kill_switch_enabled", "false", 0}, {"enable_kill_switch", "null", 2},
      {"is_kill_switch_enabled", "true", 2},  {"enable_kill_switch", "null", 4},
      {"disable_kill_switch", "null", 6},     {"is_kill_switch_enabled", "false", 6},
      {"disable_kill_switch", "null", 8},
  };
  for (const Step& step : steps) {
    const CallOutcome outcome = call(step.name, Bytes{});
    ASSERT_TRUE(outcome.taken) << step.name;
    EXPECT_TRUE(outcome.answered_before_return) << step.name;
    EXPECT_TRUE(outcome.answer.resolved) << step.name;
    EXPECT_EQ(outcome.answer.json, step.answer) << step.name;
    EXPECT_EQ(recorded_lines(netsh_log()).size(), step.netsh_runs) << step.name;
    if (step.name == "enable_kill_switch") {
      EXPECT_EQ(read_bytes(lock_file()), "active");
    }
  }
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(recorded_lines(netsh_log())[0],
            "advfirewall|firewall|add|rule|name=Halvane-KillSwitch-Allow|dir=out|action=allow|"
            "remoteip=192.168.100.1|protocol=any|");
}

TEST_F(LocalCommands, WithoutNetshEnablingFailsWithTheSystemsTextAndTheLockFileStays) {
  fs::remove(bin_ / "netsh");
  const CallOutcome enabled = call("enable_kill_switch");
  EXPECT_TRUE(enabled.answered_before_return);
  EXPECT_FALSE(enabled.answer.resolved);
  EXPECT_EQ(enabled.rejection(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_bytes(lock_file()), "active");
  EXPECT_EQ(call("is_kill_switch_enabled").answer.json, "true");

  EXPECT_EQ(call("disable_kill_switch").answer.json, "null");
  EXPECT_EQ(call("is_kill_switch_enabled").answer.json, "false");
}

TEST_F(LocalCommands, TheUsbCheckReadsTheIpconfigListing) {
  struct Case {
    std::string listing;
    bool resolved;
    std::string answer;
  };
  const std::string found =
      R"({"platform":"linux","interface_found":true,"interface_name":"usb0/RNDIS",)"
      R"("ip_address":"192.168.100.x","error":null})";
  const std::string not_found =
      R"({"platform":"linux","interface_found":false,"interface_name":null,"ip_address":null,)"
      R"("error":"No interface with gateway 192.168.100.1 found. Check USB cable and RNDIS )"
      R"(driver."})";
  const Case cases[] = {
      {"Ethernet adapter Ethernet 3:\r\n   IPv4 Address. . . : 192.168.100.2\r\n", true, found},
      {"   Default Gateway . . : 192.168.100.1\r\n", true, found},
      {"Carte r\xE9seau sans fil Wi-Fi\xA0:\r\n   Adresse IPv4. : 10.0.0.4\r\n", true, not_found},
      {"", true, not_found},
  };
  for (const Case& c : cases) {
    write_bytes(listing(), c.listing);
    const CallOutcome outcome = call("check_usb_interface", Bytes{7});
    ASSERT_TRUE(outcome.answered) << c.listing;
    EXPECT_TRUE(outcome.answer.resolved);
    EXPECT_EQ(outcome.answer.json, c.answer) << c.listing;
  }
  EXPECT_EQ(recorded_lines(ipconfig_log()), std::vector<std::string>(std::size(cases), ""));

  fs::remove(bin_ / "ipconfig");
  const CallOutcome missing = call("check_usb_interface");
  ASSERT_TRUE(missing.answered);
  EXPECT_EQ(missing.rejection(), "Failed to run ipconfig: No such file or directory (os error 2)");
}

// --- The status queries ---

halvane_app::box_status::BoxStatus a_status() {
  halvane_app::box_status::BoxStatus status;
  status.tor_bootstrap = 85;
  status.wifi_connected = true;
  status.wifi_ssid = "Café";
  status.bridges_count = 2;
  status.led_color = "orange";
  status.uptime_seconds = 3600;
  status.setup_done = true;
  status.local_ip = "192.168.100.2";
  return status;
}

TEST(StatusCommands, AnswerFromTheSharedStateAsTheDetectorLeftIt) {
  const auto state = halvane_app::state::make_detector_state();
  auto managed = std::make_shared<ManagedObjects>();
  managed->manage(state);
  const std::string not_connected = "Box non connectée";
  ASSERT_EQ(not_connected.size(), 18U);

  auto status_of = [&](json arguments = json::object()) {
    return call("get_status", managed, std::move(arguments));
  };
  auto connected = [&] { return call("is_box_connected", managed).answer.json; };

  // Right after start.
  EXPECT_EQ(status_of().rejection(), not_connected);
  EXPECT_EQ(connected(), "false");

  // The stream answered, no status yet.
  {
    auto edit = halvane::testing::run_task(state->write());
    edit->connected = true;
  }
  EXPECT_EQ(status_of().rejection(), not_connected);
  EXPECT_EQ(connected(), "true");

  // A status stored while a call waits for the lock: the call's task answers once the writer is
  // done, with what the writer left.
  std::future<CallOutcome> waiting;
  {
    auto edit = halvane::testing::run_task(state->write());
    waiting = std::async(std::launch::async, [&] {
      return status_of(json{{"state", 1}, {"x", 2}});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    edit->last_status = a_status();
  }
  const CallOutcome stored = waiting.get();
  EXPECT_FALSE(stored.answered_before_return);
  ASSERT_TRUE(stored.answer.resolved) << stored.answer.json;
  EXPECT_EQ(stored.answer.json, halvane_app::box_status::write_box_status(a_status()));
  EXPECT_EQ(stored.result().size(), 13U);
  EXPECT_TRUE(stored.result().at("pi_update_version").is_null());

  // Unplugged.
  {
    auto edit = halvane::testing::run_task(state->write());
    edit->connected = false;
    edit->last_status.reset();
  }
  EXPECT_EQ(status_of().rejection(), not_connected);
  EXPECT_EQ(connected(), "false");
}

// --- The application-update check ---

std::shared_ptr<const ManagedObjects> updater_objects(std::vector<std::string> endpoints) {
  auto managed = std::make_shared<ManagedObjects>();
  managed->manage(std::make_shared<halvane::shell::UpdaterConfig>(halvane::shell::UpdaterConfig{
      {std::move(endpoints), "public key"}, halvane::shell::SemanticVersion{1, 0, 0, "", ""}}));
  managed->manage(std::make_shared<halvane_app::updater::UpdateClient>());
  return managed;
}

TEST(CheckForUpdates, AnswersTheOfferOrTheStageThatFailed) {
  namespace net_testing = halvane::net::testing;
  net_testing::TestAuthority authority;
  net_testing::ScopedEnv trust("SSL_CERT_FILE", authority.ca_file());
  const std::string description =
      R"({"version":"1.1.0","pub_date":"2025-01-05T07:08:09.5-02:00","notes":"Plus rapide",)"
      R"("platforms":{"linux-x86_64":{"url":"u","signature":"s"},)"
      R"("linux-aarch64":{"url":"u","signature":"s"},"windows-x86_64":{"url":"u","signature":"s"}}})";
  net_testing::TestServer server(
      net_testing::answer_each([&description](const net_testing::RecordedRequest&) {
        return net_testing::http_response(200, description);
      }),
      authority.server_files());
  const std::string endpoint =
      "https://localhost:" + std::to_string(server.port()) + "/api/update.json";

  // Two at once, as the silent check at start and a press of the settings button may be.
  const auto managed = updater_objects({endpoint});
  auto first = std::async(std::launch::async, [&] { return call("check_for_updates", managed); });
  const CallOutcome second = call("check_for_updates", managed);
  const std::string offer =
      R"({"available":true,"version":"1.1.0","date":"2025-01-05 7:08:09.5 -02:00:00",)"
      R"("body":"Plus rapide"})";
  for (const CallOutcome& outcome : {first.get(), second}) {
    ASSERT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.answer.resolved) << outcome.answer.json;
    EXPECT_EQ(outcome.answer.json, offer);
  }
  EXPECT_EQ(server.requests().size(), 2U);

  EXPECT_EQ(call("check_for_updates", updater_objects({})).rejection(),
            "Erreur initialisation updater : no update endpoint is configured");
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(net_testing::closed_port()) + "/api/update.json";
  EXPECT_EQ(call("check_for_updates", updater_objects({unreachable})).rejection(),
            "Erreur vérification MAJ : error sending request for url (" + unreachable + ")");
}

// A program assembled without an object a command needs gets an answer, not a hang or a crash.
TEST(MissingObjects, RejectTheCallNamingTheObject) {
  const std::pair<std::string, std::string> cases[] = {
      {"pause_box", "command pause_box has no managed `client`"},
      {"get_logs", "command get_logs has no managed `client`"},
      {"is_box_connected", "command is_box_connected has no managed `state`"},
      {"check_for_updates", "command check_for_updates has no managed `app`"},
  };
  for (const auto& [name, rejection] : cases) {
    EXPECT_EQ(call(name, std::make_shared<ManagedObjects>()).rejection(), rejection);
    EXPECT_EQ(call(name, nullptr).rejection(), rejection);
  }
}

}  // namespace
