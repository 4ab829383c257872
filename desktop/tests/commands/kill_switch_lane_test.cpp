// The kill switch's lane with stand-in operations: what it answers, that it runs one call at a
// time on its own thread, how a full queue refuses, the page's calls held until the switch-off at
// start, and its two ends, "Quitter" and the application's.
#include "commands/kill_switch_lane.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace halvane::command {
// Answers as the page would see them, in failure messages.
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.resolved ? "resolved " : "rejected ") << answer.json;
}
}  // namespace halvane::command

namespace {

using halvane::command::Answer;
using halvane::command::Responder;
using halvane_app::commands::CommandId;
using halvane_app::commands::KillSwitchLane;
using halvane_app::commands::KillSwitchOperations;
using namespace std::chrono_literals;

// A kill switch that writes down each operation and the thread it ran on, and whose switch-on
// waits, holding the lane, while it is held.
class StandIn {
 public:
  KillSwitchOperations operations() {
    return {[this]() -> halvane::Result<void, std::string> {
              const Running running(*this, "enable");
              {
                std::unique_lock lock(mutex_);
                ++held_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
                --held_;
              }
              if (refuse_) return halvane::fail(std::string("Operation not permitted"));
              return {};
            },
            [this]() -> halvane::Result<void, std::string> {
              const Running running(*this, "disable");
              if (refuse_disable_) return halvane::fail(std::string("Operation not permitted"));
              return {};
            },
            [this] {
              const Running running(*this, "is_enabled");
              return true;
            }};
  }
  void hold() { set_open(false); }
  void let_through() { set_open(true); }
  void refuse_enable() { refuse_ = true; }
  void refuse_disable() { refuse_disable_ = true; }
  bool wait_for_held_enable() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_ > 0; });
  }
  std::vector<std::string> done() {
    const std::lock_guard lock(mutex_);
    return done_;
  }
  std::vector<std::string> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  int most_at_once() {
    const std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  // One operation from its start to its end.
  class Running {
   public:
    Running(StandIn& stand_in, std::string operation)
        : stand_in_(stand_in), operation_(std::move(operation)) {
      const std::lock_guard lock(stand_in_.mutex_);
      ++stand_in_.running_;
      stand_in_.most_at_once_ = std::max(stand_in_.most_at_once_, stand_in_.running_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      const std::lock_guard lock(stand_in_.mutex_);
      --stand_in_.running_;
      stand_in_.done_.push_back(operation_);
      stand_in_.threads_.emplace_back(name);
    }

   private:
    StandIn& stand_in_;
    std::string operation_;
  };

  void set_open(bool open) {
    const std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::atomic<bool> refuse_{false};
  std::atomic<bool> refuse_disable_{false};
  int held_ = 0;
  int running_ = 0;
  int most_at_once_ = 0;
  std::vector<std::string> done_;
  std::vector<std::string> threads_;
};

// The answer a responder got, once it came.
class Answers {
 public:
  Responder responder() {
    auto slot = std::make_shared<std::promise<Answer>>();
    futures_.push_back(slot->get_future());
    return Responder([slot](Answer answer) { slot->set_value(std::move(answer)); });
  }
  std::vector<Answer> all() {
    std::vector<Answer> answers;
    for (auto& future : futures_) {
      if (future.wait_for(10s) != std::future_status::ready) {
        answers.push_back(Answer{false, "(no answer)"});
      } else {
        answers.push_back(future.get());
      }
    }
    futures_.clear();
    return answers;
  }

 private:
  std::vector<std::future<Answer>> futures_;
};

Answer resolved(std::string json) {
  return Answer{true, std::move(json)};
}
Answer rejected(const std::string& text) {
  return Answer{false, nlohmann::json(text).dump()};
}

TEST(KillSwitchLane, AnswersEachCommandOnItsOwnThreadOneCallAtATime) {
  StandIn kill_switch;
  KillSwitchLane lane(kill_switch.operations());
  Answers answers;
  for (CommandId command : {CommandId::enable_kill_switch, CommandId::is_kill_switch_enabled,
                            CommandId::disable_kill_switch}) {
    lane.submit(command, answers.responder());
  }
  EXPECT_EQ(answers.all(),
            (std::vector<Answer>{resolved("null"), resolved("true"), resolved("null")}));
  kill_switch.refuse_enable();
  kill_switch.refuse_disable();
  lane.submit(CommandId::enable_kill_switch, answers.responder());
  lane.submit(CommandId::disable_kill_switch, answers.responder());
  lane.submit(CommandId::get_status, answers.responder());
  EXPECT_EQ(
      answers.all(),
      (std::vector<Answer>{rejected("Operation not permitted"), rejected("Operation not permitted"),
                           rejected("get_status is not a kill switch command")}));

  // Fifty calls piled up behind a slow switch-on: the one lane thread runs them one after the
  // other.
  kill_switch.hold();
  for (int i = 0; i < 50; ++i) {
    lane.submit(i % 5 == 0 ? CommandId::enable_kill_switch : CommandId::is_kill_switch_enabled,
                answers.responder());
  }
  ASSERT_TRUE(kill_switch.wait_for_held_enable());
  kill_switch.let_through();
  EXPECT_EQ(answers.all().size(), 50U);
  EXPECT_EQ(kill_switch.most_at_once(), 1);
  const std::vector<std::string> threads = kill_switch.threads();
  EXPECT_EQ(threads.size(), 55U);
  EXPECT_EQ(threads, std::vector<std::string>(threads.size(), KillSwitchLane::kThreadName));
}

TEST(KillSwitchLane, AFullQueueRefusesWithTheReason) {
  StandIn kill_switch;
  kill_switch.hold();
  KillSwitchLane lane(kill_switch.operations(), /*queue=*/2);
  Answers answers;
  lane.submit(CommandId::enable_kill_switch, answers.responder());
  ASSERT_TRUE(kill_switch.wait_for_held_enable());
  for (int i = 0; i < 3; ++i) lane.submit(CommandId::is_kill_switch_enabled, answers.responder());
  kill_switch.let_through();
  EXPECT_EQ(
      answers.all(),
      (std::vector<Answer>{resolved("null"), resolved("true"), resolved("true"),
                           rejected("the kill switch is busy: too many calls are waiting (2)")}));
}

// Whether the lane starts refusing calls within a few seconds: its end has begun. A probe it
// still takes waits in its queue and is dropped with the rest.
bool refuses_calls_soon(KillSwitchLane& lane) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    auto refused = std::make_shared<std::atomic<bool>>(false);
    // A refusal is answered before submit returns.
    lane.submit(CommandId::is_kill_switch_enabled, Responder([refused](const Answer& answer) {
                  if (answer == rejected("the application is ending")) *refused = true;
                }));
    if (*refused) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// "Quitter" while a switch-on runs and more calls wait behind it: none of those runs, the
// switch-off waits for the one running and comes last, and nothing is taken afterwards.
TEST(KillSwitchLane, QuitDropsWaitingCallsAndSwitchesOffAfterTheRunningOne) {
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "Quitter" : "the application's end");
    StandIn kill_switch;
    kill_switch.hold();
    KillSwitchLane lane(kill_switch.operations());
    Answers answers;
    lane.submit(CommandId::enable_kill_switch, answers.responder());
    ASSERT_TRUE(kill_switch.wait_for_held_enable());
    for (CommandId command : {CommandId::enable_kill_switch, CommandId::is_kill_switch_enabled,
                              CommandId::disable_kill_switch, CommandId::enable_kill_switch}) {
      lane.submit(command, answers.responder());
    }

    auto ending = std::async(std::launch::async, [&] {
      if (quit) {
        lane.close_and_switch_off();
      } else {
        lane.close();
      }
    });
    ASSERT_TRUE(refuses_calls_soon(lane));
    EXPECT_EQ(ending.wait_for(100ms), std::future_status::timeout)
        << "the end did not wait for the running call";
    kill_switch.let_through();
    ASSERT_EQ(ending.wait_for(10s), std::future_status::ready);
    ending.get();

    if (quit) {
      EXPECT_EQ(kill_switch.done(), (std::vector<std::string>{"enable", "disable"}));
    } else {
      EXPECT_EQ(kill_switch.done(), std::vector<std::string>{"enable"});
    }
    const Answer dropped = rejected(std::string(Responder::kDroppedText));
    lane.submit(CommandId::enable_kill_switch, answers.responder());
    EXPECT_EQ(answers.all(), (std::vector<Answer>{resolved("null"), dropped, dropped, dropped,
                                                  dropped, rejected("the application is ending")}));
    EXPECT_EQ(kill_switch.done().size(), quit ? 2U : 1U);
  }
}

// The program's lane: the page's calls that come before the status task's switch-off at start
// wait for it, in their order, and run after it; so does what comes while it runs.
TEST(KillSwitchLane, PageCallsSentBeforeTheSwitchOffAtStartRunAfterIt) {
  StandIn kill_switch;
  KillSwitchLane lane(kill_switch.operations(), /*queue=*/3,
                      KillSwitchLane::PageCalls::after_start_switch_off);
  Answers answers;
  for (CommandId command : {CommandId::enable_kill_switch, CommandId::is_kill_switch_enabled,
                            CommandId::enable_kill_switch, CommandId::disable_kill_switch}) {
    lane.submit(command, answers.responder());
  }
  EXPECT_TRUE(kill_switch.done().empty());

  // It returns once its switch-off has run; a second one queues nothing.
  lane.switch_off_at_start();
  EXPECT_EQ(kill_switch.done().at(0), "disable");
  lane.switch_off_at_start();
  lane.submit(CommandId::is_kill_switch_enabled, answers.responder());
  EXPECT_EQ(answers.all(), (std::vector<Answer>{
                               resolved("null"), resolved("true"), resolved("null"),
                               rejected("the kill switch is busy: too many calls are waiting (3)"),
                               resolved("true")}));
  EXPECT_EQ(kill_switch.done(),
            (std::vector<std::string>{"disable", "enable", "is_enabled", "enable", "is_enabled"}));
}

// The held calls end with the lane as queued ones do: at "Quitter" before the status task
// started, and at the end of a program whose status task never started. A switch-off at start
// that comes after the end does nothing.
TEST(KillSwitchLane, HeldCallsAreDroppedAtItsEnd) {
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "Quitter" : "the application's end");
    StandIn kill_switch;
    KillSwitchLane lane(kill_switch.operations(), KillSwitchLane::kQueueLimit,
                        KillSwitchLane::PageCalls::after_start_switch_off);
    Answers answers;
    lane.submit(CommandId::enable_kill_switch, answers.responder());
    lane.submit(CommandId::is_kill_switch_enabled, answers.responder());
    if (quit) {
      lane.close_and_switch_off();
    } else {
      lane.close();
    }
    lane.switch_off_at_start();
    lane.submit(CommandId::enable_kill_switch, answers.responder());
    const Answer dropped = rejected(std::string(Responder::kDroppedText));
    EXPECT_EQ(answers.all(),
              (std::vector<Answer>{dropped, dropped, rejected("the application is ending")}));
    EXPECT_EQ(kill_switch.done(),
              quit ? std::vector<std::string>{"disable"} : std::vector<std::string>{});
  }
}

}  // namespace
