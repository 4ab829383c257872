/*
 * Tests the detector state made by make_detector_state. Coroutines await read() for a view or
 * write() for an edit of the `connected` flag and the optional `last_status`. One test runs a
 * writer against readers on several threads to show that a change of both fields is seen whole.
 * The other checks the fresh state.
 */
#include "state/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <vector>

namespace {

using halvane_app::state::DetectorStateHandle;

// A reader never sees a status without the connected flag: the detector changes both under one
// write lock, so a concurrent copy is either before or after the change, never a mix.
TEST(DetectorState, ReadersSeeStatusAndFlagChangeTogether) {
  boost::asio::io_context io;
  DetectorStateHandle state = halvane_app::state::make_detector_state();
  std::atomic<int> mixed = 0;
  std::atomic<int> reads = 0;

  // Each round flips the state: connected with a status, or disconnected with none. 200 rounds end
  // disconnected.
  auto writer = [&]() -> boost::asio::awaitable<void> {
    for (int round = 0; round < 200; ++round) {
      auto edit = co_await state->write();
      if (edit->connected) {
        edit->connected = false;
        edit->last_status.reset();
      } else {
        edit->connected = true;
        edit->last_status = halvane_app::box_status::BoxStatus{};
        // round % 101 keeps the value within 0..100, so it fits a uint8_t.
        edit->last_status->tor_bootstrap = static_cast<std::uint8_t>(round % 101);
      }
    }
  };
  auto reader = [&]() -> boost::asio::awaitable<void> {
    for (int round = 0; round < 200; ++round) {
      auto view = co_await state->read();
      // Only a status without the flag is counted as mixed. The writer never leaves the flag set
      // without a status either.
      if (view->last_status.has_value() && !view->connected) ++mixed;
      ++reads;
    }
  };

  boost::asio::co_spawn(io, writer(), boost::asio::detached);
  for (int i = 0; i < 4; ++i) boost::asio::co_spawn(io, reader(), boost::asio::detached);
  std::vector<std::thread> threads;
  // Four threads run the same io_context, so the writer and readers can actually overlap rather
  // than take turns on one thread.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();

  // 4 readers times 200 rounds gives 800, which confirms that every read completed.
  EXPECT_EQ(reads, 800);
  EXPECT_EQ(mixed, 0);
}

TEST(DetectorState, StartsEmptyAndDisconnected) {
  boost::asio::io_context io;
  auto state = halvane_app::state::make_detector_state();
  bool checked = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto view = co_await state->read();
        EXPECT_FALSE(view->connected);
        EXPECT_FALSE(view->last_status.has_value());
        checked = true;
      },
      boost::asio::detached);
  io.run();
  // The EXPECTs inside the coroutine prove nothing if it never ran, and this flag shows it did.
  EXPECT_TRUE(checked);
}

}  // namespace
