/*
 * Tests the shared run time through its public calls. One test checks that the shared context
 * gives each processor a thread of its own. Two others run a private io_context on the calling
 * thread, so their tasks only move inside run(): one checks how spawn reports a task that throws,
 * the other that a timer wait lets other tasks run. The last runs the exit probe program in each
 * of its three modes and expects status 0 and only its one line of output.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace runtime = halvane::runtime;

TEST(Runtime, TheSharedContextRunsOneThreadPerProcessor) {
  // hardware_concurrency() may return 0 when the count is unknown; the max makes the expected
  // count at least 1.
  const std::size_t expected = std::max(1U, std::thread::hardware_concurrency());
  ASSERT_EQ(runtime::thread_count(), expected);

  // Each task holds its thread until all have started: that only ends if every one of them
  // runs on a thread of its own at the same time.
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> met{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < expected; ++i) {
    runtime::spawn(
        runtime::executor(),
        [](std::atomic<std::size_t>& started, std::atomic<std::size_t>& met, std::mutex& mutex,
           std::set<std::thread::id>& threads, std::size_t expected) -> runtime::Task<void> {
          {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
          }
          ++started;
          const auto give_up = std::chrono::steady_clock::now() + 10s;
          // The wait blocks with this_thread::sleep_for rather than co_await, so the task keeps
          // its thread; the 10 s bound lets the test fail instead of hanging when there are fewer
          // threads than tasks.
          while (started < expected && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
          }
          // A task counts as met only if it saw all tasks start before its own deadline.
          if (started >= expected) ++met;
          co_return;
        }(started, met, mutex, threads, expected),
        "hold a thread");
  }
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (met < expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(met, expected);
  std::lock_guard lock(mutex);
  // Each task records the id of its thread, so a set of exactly `expected` ids means no two tasks
  // shared a thread.
  EXPECT_EQ(threads.size(), expected);
}

TEST(Runtime, SpawnReportsATaskThatEndsWithAnException) {
  boost::asio::io_context context;
  ::testing::internal::CaptureStderr();
  // The task that ends normally must add nothing to standard error: the expected text holds only
  // the failing task's line.
  runtime::spawn(
      context.get_executor(), []() -> runtime::Task<void> { co_return; }(), "quiet");
  runtime::spawn(
      context.get_executor(),
      []() -> runtime::Task<void> {
        co_await runtime::sleep_for(1ms);
        throw std::runtime_error("the box went away");
      }(),
      "status stream");
  context.run();
  const std::string reported = ::testing::internal::GetCapturedStderr();
  // The report reads "halvane: task <name> ended with an exception: <what()>" and ends with one
  // newline.
  EXPECT_EQ(reported, "halvane: task status stream ended with an exception: the box went away\n");
}

TEST(Runtime, ASleepingTaskHoldsNoThread) {
  boost::asio::io_context context;  // one thread only: run() below
  std::vector<std::string> woke;
  auto sleeper = [](std::vector<std::string>& woke, std::string name,
                    std::chrono::milliseconds pause) -> runtime::Task<void> {
    co_await runtime::sleep_for(pause);
    woke.push_back(std::move(name));
  };
  // The long sleeper is spawned first but must wake second; a sleep that blocked the single thread
  // would push "long" before "short" could start.
  runtime::spawn(context.get_executor(), sleeper(woke, "long", 300ms), "long");
  runtime::spawn(context.get_executor(), sleeper(woke, "short", 10ms), "short");
  context.run();
  EXPECT_EQ(woke, (std::vector<std::string>{"short", "long"}));
}

// The probe starts the shared run time with tasks suspended on a timer and on a stream that
// never ends, then leaves in the given way; it must end with status 0 and report nothing.
TEST(Runtime, TheProcessExitsCleanlyWithTasksStillSuspended) {
  for (const std::string mode : {"return", "exit-in-task", "shutdown"}) {
    std::string command = HALVANE_EXIT_PROBE;
    // Standard error is joined to standard output, so a report on either stream breaks the exact
    // match below.
    command.append(" ").append(mode).append(" 2>&1");
    FILE* probe = ::popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string output;
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, probe)) {
      output.append(buffer, read);
    }
    // pclose returns the child's wait status, which is 0 only for a normal exit with code 0.
    const int status = ::pclose(probe);
    EXPECT_EQ(status, 0) << mode << ":\n" << output;
    EXPECT_EQ(output, "stream open\n") << mode;
  }
}

}  // namespace
