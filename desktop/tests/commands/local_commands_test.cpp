// The commands that don't talk to the box, through the dispatcher: the kill switch against the
// kernel's own firewall in a private network namespace (root only, skipped otherwise), the USB
// check on this machine's interface list, the status queries over the shared state, and the
// application-update check over https.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/private_network.hpp"
#include "box_status/box_status.hpp"
#include "command_calls.hpp"
#include "commands/dispatcher.hpp"
#include "commands/kill_switch_lane.hpp"
#include "fake_programs.hpp"
#include "run_task.hpp"
#include "shell/updater.hpp"
#include "state/state.hpp"
#include "test_server.hpp"
#include "updater/app_updater.hpp"
#include "usb_check/usb_check.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::command::Bytes;
using halvane::command::ManagedObjects;
using halvane::testing::CallOutcome;
using halvane::testing::read_bytes;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using nlohmann::json;

CallOutcome call(std::string name, std::shared_ptr<const ManagedObjects> managed,
                 halvane::command::Arguments arguments = json::object()) {
  return halvane::testing::call_command(halvane_app::commands::invoke_dispatcher, std::move(name),
                                        std::move(arguments), std::move(managed));
}

// A configuration home that doesn't exist yet, and a private network namespace whose thread
// makes the calls; the test's other threads go without the network-administration right, so
// nothing reaches the machine's own firewall.
class LocalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto network = halvane::testing::PrivateNetwork::make();
    if (!network) GTEST_SKIP() << "no private network namespace: " << network.error();
    network_ = std::move(*network);
  }

  fs::path lock_file() const { return config_home_ / "halvane" / "kill-switch.lock"; }
  bool table_in_place() {
    auto listed = network_->run_program({"nft", "list", "tables"});
    return listed && listed->find("halvane_killswitch") != std::string::npos;
  }

  // The call, made on the namespace's thread.
  CallOutcome call(std::string name, halvane::command::Arguments arguments = json::object()) {
    return network_->run([&] { return ::call(std::move(name), managed_, std::move(arguments)); });
  }

  ScratchDir scratch_;
  fs::path config_home_ = scratch_.path() / "home" / ".config";
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_home_.string()};
  ScopedEnv path_{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"};
  halvane::testing::WithoutNetworkAdminRight outside_the_namespace_;
  std::unique_ptr<halvane::testing::PrivateNetwork> network_;
  // The lane's thread is made by the first call, on the thread that makes it, and so lives in
  // that thread's namespace with its rights.
  std::shared_ptr<const ManagedObjects> managed_ = [] {
    auto managed = std::make_shared<ManagedObjects>();
    managed->manage(std::make_shared<halvane_app::commands::KillSwitchLane>(
        halvane_app::commands::system_kill_switch()));
    return managed;
  }();
};

TEST_F(LocalCommands, TheKillSwitchCommandsAnswerFromTheirLane) {
  struct Step {
    std::string name;
    std::string answer;
    bool table_after;
  };
  const Step steps[] = {
      {"is_kill_switch_enabled", "false", false}, {"enable_kill_switch", "null", true},
      {"is_kill_switch_enabled", "true", true},   {"enable_kill_switch", "null", true},
      {"disable_kill_switch", "null", false},     {"is_kill_switch_enabled", "false", false},
      {"disable_kill_switch", "null", false},
  };
  for (const Step& step : steps) {
    const CallOutcome outcome = call(step.name, Bytes{});
    ASSERT_TRUE(outcome.taken) << step.name;
    ASSERT_TRUE(outcome.answered) << step.name;
    EXPECT_TRUE(outcome.answer.resolved) << step.name;
    EXPECT_EQ(outcome.answer.json, step.answer) << step.name;
    EXPECT_EQ(table_in_place(), step.table_after) << step.name;
    EXPECT_EQ(fs::exists(lock_file()), step.table_after) << step.name;
    if (step.table_after) {
      EXPECT_EQ(read_bytes(lock_file()), "active") << step.name;
    }
  }
}

TEST_F(LocalCommands, RefusedSwitchesAreRejectedWithTheLibrarysWordsAndLeaveItOff) {
  auto user = halvane::testing::PrivateNetwork::make(network_.get());
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE((*user)->run([] { return halvane::testing::give_up_network_admin_right(); }));
  auto call_as_user = [&](std::string name) {
    return (*user)->run([&] { return ::call(std::move(name), managed_, json::object()); });
  };
  const CallOutcome enabled = call_as_user("enable_kill_switch");
  ASSERT_TRUE(enabled.answered);
  EXPECT_FALSE(enabled.answer.resolved);
  EXPECT_EQ(enabled.rejection(), "cache initialization failed: Operation not permitted");
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(call_as_user("is_kill_switch_enabled").answer.json, "false");
  // Without the right nothing tells whether rules of ours are there: a switch-off can't say it
  // lifted them, and says why.
  const CallOutcome disabled = call_as_user("disable_kill_switch");
  ASSERT_TRUE(disabled.answered);
  EXPECT_FALSE(disabled.answer.resolved);
  EXPECT_EQ(disabled.rejection(), "cache initialization failed: Operation not permitted");
  EXPECT_FALSE(table_in_place());
}

TEST(UsbCheckCommand, AnswersWhatTheCheckFindsAsItsRecord) {
  // This machine's own interfaces: whatever they hold, the command answers what the check says.
  auto checked = halvane_app::usb_check::check_rndis_interface();
  ASSERT_TRUE(checked) << checked.error();
  const CallOutcome outcome = call("check_usb_interface", nullptr, Bytes{7});
  ASSERT_TRUE(outcome.answered);
  EXPECT_TRUE(outcome.answer.resolved);
  EXPECT_EQ(outcome.answer.json, halvane_app::usb_check::usb_check_reply(*checked));
  EXPECT_EQ(outcome.result().at("platform"), "linux");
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
      {"enable_kill_switch", "command enable_kill_switch has no managed `kill switch lane`"},
  };
  for (const auto& [name, rejection] : cases) {
    EXPECT_EQ(call(name, std::make_shared<ManagedObjects>()).rejection(), rejection);
    EXPECT_EQ(call(name, nullptr).rejection(), rejection);
  }
}

}  // namespace
