// The request threads: how many there are under a flood, what happens when the system gives no
// thread, and the end.
#include "shell/call_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {

using halvane::shell::CallPool;
using namespace std::chrono_literals;

// Holds every call that reaches it until opened, counting how many wait at once.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    most_waiting_ = std::max(most_waiting_, waiting_);
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
  }
  bool wait_for_passed(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return passed_ >= count; });
  }
  int most_waiting() {
    const std::lock_guard lock(mutex_);
    return most_waiting_;
  }
  std::size_t thread_count() {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  int most_waiting_ = 0;
  int passed_ = 0;
  std::set<std::thread::id> threads_;
};

TEST(CallPool, TenThousandCallsRunOnTheBoundedThreadsAndTheFullQueueRefuses) {
  Gate gate;
  {
    CallPool pool({4, 16384});
    for (int i = 0; i < 10000; ++i) {
      auto queued = pool.submit([&] { gate.pass(); });
      ASSERT_TRUE(queued) << i << ": " << queued.error();
    }
    EXPECT_EQ(pool.thread_count(), 4U);
    ASSERT_TRUE(gate.wait_for_waiting(4));
    gate.open();
    EXPECT_TRUE(gate.wait_for_passed(10000));
    EXPECT_TRUE(pool.shutdown(5s));
  }
  EXPECT_EQ(gate.most_waiting(), 4);
  EXPECT_EQ(gate.thread_count(), 4U);

  // With every thread held and the queue full, the next call is refused with the reason.
  Gate held;
  CallPool small({2, 3});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(small.submit([&] { held.pass(); }));
  ASSERT_TRUE(held.wait_for_waiting(2));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(small.submit([&] { held.pass(); }));
  auto refused = small.submit([&] { held.pass(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the shell is busy: too many calls are waiting (3)");
  held.open();
  EXPECT_TRUE(held.wait_for_passed(5));
}

// The system's refusal to make a thread, as std::thread reports it.
std::thread no_thread(const std::function<void()>&) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(CallPool, AThreadThatCantBeMadeRefusesTheCallOrLeavesItToTheThreadsThereAre) {
  // No thread at all: the call is refused, dropped unrun (what it held is released).
  CallPool none({4, 16}, no_thread);
  auto held = std::make_shared<int>(0);
  auto refused = none.submit([held] { ++*held; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("no thread could be started for the call: ", 0), 0U)
      << refused.error();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, 0);

  // One thread, then none: every call is taken and runs on that one.
  int made = 0;
  CallPool one({4, 100}, [&made](std::function<void()> body) {
    if (made++ > 0) return no_thread(body);
    return std::thread(std::move(body));
  });
  Gate gate;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(one.submit([&] { gate.pass(); })) << i;
  gate.open();
  EXPECT_TRUE(gate.wait_for_passed(50));
  EXPECT_EQ(one.thread_count(), 1U);
  EXPECT_EQ(gate.thread_count(), 1U);
}

TEST(CallPool, TheEndDropsQueuedCallsAndWaitsForRunningOnes) {
  Gate gate;
  std::atomic<int> finished{0};
  auto queued_hold = std::make_shared<int>(0);
  CallPool pool({1, 16});
  ASSERT_TRUE(pool.submit([&] {
    gate.pass();
    ++finished;
  }));
  ASSERT_TRUE(gate.wait_for_waiting(1));
  ASSERT_TRUE(pool.submit([queued_hold] { ++*queued_hold; }));

  // The running call is let through only once the end has let the queued one go, however long
  // a loaded machine takes to get there.
  std::thread opener([&] {
    while (queued_hold.use_count() > 1) std::this_thread::sleep_for(1ms);
    gate.open();
  });
  EXPECT_TRUE(pool.shutdown(10s));
  opener.join();
  EXPECT_EQ(finished.load(), 1);          // the running call finished
  EXPECT_EQ(*queued_hold, 0);             // the queued one never ran
  EXPECT_EQ(queued_hold.use_count(), 1);  // and was let go
  auto late = pool.submit([] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the application is ending");

  // A call that doesn't finish in time is left to end on its own; the end doesn't wait for it.
  Gate stuck;
  CallPool busy({1, 1});
  ASSERT_TRUE(busy.submit([&] { stuck.pass(); }));
  ASSERT_TRUE(stuck.wait_for_waiting(1));
  EXPECT_FALSE(busy.shutdown(50ms));
  stuck.open();
  EXPECT_TRUE(stuck.wait_for_passed(1));
}

}  // namespace
