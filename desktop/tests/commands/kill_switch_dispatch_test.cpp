// The kill switch's commands through the dispatcher as the shell runs it, on its request threads:
// however long the kill switch takes, the other commands are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "command/call.hpp"
#include "commands/dispatcher.hpp"
#include "commands/kill_switch_lane.hpp"
#include "shell/call_pool.hpp"
#include "state/state.hpp"

namespace {

using halvane::command::Answer;
using halvane::command::CommandCall;
using halvane::command::ManagedObjects;
using halvane::command::Responder;
using halvane_app::commands::KillSwitchLane;
using namespace std::chrono_literals;

// A switch-on that hangs until released, and 3,000 readings behind it, as a page that asks once a
// second would pile them up: the shell's eight request threads stay free for the rest.
TEST(KillSwitchDispatch, OtherCommandsAreAnsweredWhileTheKillSwitchIsStuck) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto lane = std::make_shared<KillSwitchLane>(halvane_app::commands::KillSwitchOperations{
      [&started, released]() -> halvane::Result<void, std::string> {
        started.set_value();
        released.wait();
        return {};
      },
      []() -> halvane::Result<void, std::string> { return {}; }, [] { return true; }});
  auto managed = std::make_shared<ManagedObjects>();
  managed->manage(lane);
  managed->manage(halvane_app::state::make_detector_state());

  // As the shell's pool of request threads runs each call.
  halvane::shell::CallPool requests({8, 16384});
  std::atomic<int> kill_switch_answers{0};
  auto send = [&](std::string name, const Responder& responder) {
    auto queued = requests.submit([managed, name = std::move(name), responder] {
      CommandCall call{name, nlohmann::json::object(), responder, managed};
      EXPECT_TRUE(halvane_app::commands::invoke_dispatcher(call));
    });
    ASSERT_TRUE(queued) << queued.error();
  };
  send("enable_kill_switch", Responder([&](const Answer&) { ++kill_switch_answers; }));
  // The readings come in behind the switch-on that holds the lane.
  started.get_future().wait();
  for (int i = 0; i < 3000; ++i) {
    send("is_kill_switch_enabled", Responder([&](const Answer&) { ++kill_switch_answers; }));
  }

  std::promise<Answer> connected;
  send("is_box_connected", Responder([&](const Answer& answer) { connected.set_value(answer); }));
  auto answer = connected.get_future();
  EXPECT_EQ(answer.wait_for(20s), std::future_status::ready)
      << "an ordinary command waited behind the kill switch";
  EXPECT_EQ(kill_switch_answers.load(), 0);

  release.set_value();
  EXPECT_EQ(answer.get(), (Answer{true, "false"}));
  requests.shutdown(10s);
  lane->close();
  // Every call got its answer, whether the lane had run it by then or dropped it at its end.
  EXPECT_EQ(kill_switch_answers.load(), 3001);
}

}  // namespace
