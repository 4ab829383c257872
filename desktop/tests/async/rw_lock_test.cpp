#include "async/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "async/shared.hpp"

namespace {

namespace asio = boost::asio;
using halvane::async::ReadGuard;
using halvane::async::RwLock;
using halvane::async::WriteGuard;
using namespace std::chrono_literals;

static_assert(!std::is_copy_constructible_v<ReadGuard> && std::is_move_constructible_v<ReadGuard>);
static_assert(!std::is_copy_constructible_v<WriteGuard> &&
              std::is_move_constructible_v<WriteGuard>);

// Lets the other ready tasks run before this one goes on.
asio::awaitable<void> yield() {
  co_await asio::post(asio::use_awaitable);
}

// Runs `context` on `threads` threads until its work is done or `limit` has passed; true when
// everything finished. A deadlock fails the test here instead of hanging it.
bool run_all(asio::io_context& context, int threads, std::chrono::seconds limit = 30s) {
  std::vector<std::jthread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { context.run_for(limit); });
  pool.clear();
  return context.stopped();
}

void rethrow(const std::exception_ptr& error) {
  if (error) std::rethrow_exception(error);
}

// Whether a writer gets the lock once everything before it on `context` has run: it can't while
// a share or the write is still held, or was given back wrongly.
bool a_writer_gets_in(asio::io_context& context, RwLock& lock) {
  bool writer_in = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        WriteGuard guard = co_await lock.write();
        writer_in = true;
      },
      rethrow);
  context.restart();
  return run_all(context, 1) && writer_in;
}

// A door that a task waits at until the test opens it.
class Gate {
 public:
  explicit Gate(asio::io_context& context)
      : timer_(context, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> pass() {
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void open() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

TEST(RwLock, ContendedTasksExcludeEachOtherAndNoWriterStarves) {
  asio::io_context context;
  RwLock lock;
  constexpr int kWriters = 4;
  constexpr int kWritesEach = 150;
  constexpr int kReaders = 8;
  std::atomic<int> readers_in{0};
  std::atomic<int> writers_in{0};
  std::atomic<int> writers_done{0};
  std::atomic<int> violations{0};
  std::atomic<int> most_readers_at_once{0};
  long protected_count = 0;  // changed only under the write lock, across a suspension

  auto writer = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kWritesEach; ++i) {
      WriteGuard guard = co_await lock.write();
      if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) ++violations;
      const long seen = protected_count;
      co_await yield();
      protected_count = seen + 1;
      writers_in.fetch_sub(1);
    }
    ++writers_done;
  };
  // Readers keep coming, overlapping each other, until every writer is through: a lock that let
  // readers in past a waiting writer would starve the writers and never finish.
  auto reader = [&]() -> asio::awaitable<void> {
    while (writers_done.load() < kWriters) {
      ReadGuard guard = co_await lock.read();
      const int now = readers_in.fetch_add(1) + 1;
      if (writers_in.load() != 0) ++violations;
      int most = most_readers_at_once.load();
      while (now > most && !most_readers_at_once.compare_exchange_weak(most, now)) {
      }
      co_await yield();
      co_await yield();
      readers_in.fetch_sub(1);
    }
  };
  for (int i = 0; i < kReaders; ++i) asio::co_spawn(context, reader(), rethrow);
  for (int i = 0; i < kWriters; ++i) asio::co_spawn(context, writer(), rethrow);

  ASSERT_TRUE(run_all(context, 4)) << "tasks still waiting for the lock";
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(protected_count, long{kWriters} * kWritesEach);
  EXPECT_GT(most_readers_at_once.load(), 1) << "readers never shared the lock";
}

// One holder takes the lock, then the queued tasks arrive in the order given; the lock must let
// them in first come, first served, and let a run of readers in together.
struct QueueCase {
  const char* name;
  bool holder_writes;
  std::string arrivals;  // one letter per task, R or W, in order of arrival
  std::string admitted;  // indexes of the tasks in the order they got the lock
  std::string together;  // pairs of indexes that held the lock at the same time
};

void PrintTo(const QueueCase& test, std::ostream* out) {
  *out << test.name;
}

class RwLockQueue : public testing::TestWithParam<QueueCase> {};

TEST_P(RwLockQueue, AdmitsWaitersInArrivalOrder) {
  const QueueCase& test = GetParam();
  asio::io_context context;
  RwLock lock;
  Gate holder_leaves(context);
  std::string admitted;
  std::vector<int> holding;
  std::vector<std::pair<int, int>> overlaps;
  bool holder_in = false;

  auto holder = [&]() -> asio::awaitable<void> {
    if (test.holder_writes) {
      WriteGuard guard = co_await lock.write();
      holder_in = true;
      co_await holder_leaves.pass();
    } else {
      ReadGuard guard = co_await lock.read();
      holder_in = true;
      co_await holder_leaves.pass();
    }
  };
  auto task = [&](int index, bool writes) -> asio::awaitable<void> {
    auto hold = [&]() -> asio::awaitable<void> {
      admitted += static_cast<char>('0' + index);
      for (int other : holding) overlaps.emplace_back(other, index);
      holding.push_back(index);
      co_await yield();
      co_await yield();
      std::erase(holding, index);
    };
    if (writes) {
      WriteGuard guard = co_await lock.write();
      co_await hold();
    } else {
      ReadGuard guard = co_await lock.read();
      co_await hold();
    }
  };

  asio::co_spawn(context, holder(), rethrow);
  context.poll();
  ASSERT_TRUE(holder_in);
  for (std::size_t i = 0; i < test.arrivals.size(); ++i) {
    asio::co_spawn(context, task(static_cast<int>(i), test.arrivals[i] == 'W'), rethrow);
    context.poll();  // each task reaches the lock before the next one is started
  }
  EXPECT_EQ(admitted, "") << "a task got in past the holder";
  holder_leaves.open();
  ASSERT_TRUE(run_all(context, 1));

  EXPECT_EQ(admitted, test.admitted);
  std::string together;
  for (auto [first, second] : overlaps) {
    together += static_cast<char>('0' + first);
    together += static_cast<char>('0' + second);
    together += ' ';
  }
  EXPECT_EQ(together, test.together);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RwLockQueue,
    testing::Values(
        // Readers queued behind a writer go in together; the writer queued before the last
        // reader goes in before it.
        QueueCase{"writer_holds", true, "RRWR", "0123", "01 "},
        // A writer waiting behind a holding reader keeps later readers out until it is done.
        QueueCase{"reader_holds", false, "WRRW", "0123", "12 "},
        // Several writers: one at a time, in order.
        QueueCase{"writers_in_turn", true, "WWRW", "0123", ""}),
    [](const testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST(RwLock, ManyWaitersProgressOnOneThread) {
  // Every waiter is parked, not blocking: with one thread, the holder still gets to run and
  // release, and the queue drains.
  asio::io_context context;
  RwLock lock;
  int finished = 0;
  auto holder = [&]() -> asio::awaitable<void> {
    WriteGuard guard = co_await lock.write();
    asio::steady_timer pause(context, 20ms);
    co_await pause.async_wait(asio::use_awaitable);
  };
  auto waiter = [&](bool writes) -> asio::awaitable<void> {
    if (writes) {
      WriteGuard guard = co_await lock.write();
      co_await yield();
    } else {
      ReadGuard guard = co_await lock.read();
      co_await yield();
    }
    ++finished;
  };
  asio::co_spawn(context, holder(), rethrow);
  for (int i = 0; i < 1000; ++i) asio::co_spawn(context, waiter(i % 3 == 0), rethrow);

  ASSERT_TRUE(run_all(context, 1));
  EXPECT_EQ(finished, 1000);
}

TEST(RwLock, ResumesAWaiterOnItsOwnExecutor) {
  asio::io_context holder_context;
  asio::io_context waiter_context;
  RwLock lock;
  Gate release(holder_context);
  std::atomic<bool> waiter_queued{false};
  std::thread::id holder_thread;
  std::thread::id waiter_thread;
  std::thread::id resumed_on;

  auto holder = [&]() -> asio::awaitable<void> {
    WriteGuard guard = co_await lock.write();
    co_await release.pass();
    holder_thread = std::this_thread::get_id();
  };
  auto waiter = [&]() -> asio::awaitable<void> {
    waiter_thread = std::this_thread::get_id();
    waiter_queued = true;
    ReadGuard guard = co_await lock.read();
    resumed_on = std::this_thread::get_id();
  };

  asio::co_spawn(holder_context, holder(), rethrow);
  holder_context.poll();
  asio::co_spawn(waiter_context, waiter(), rethrow);
  std::jthread waiter_runner([&] { waiter_context.run_for(30s); });
  while (!waiter_queued) std::this_thread::yield();
  release.open();
  std::jthread holder_runner([&] { holder_context.run_for(30s); });
  holder_runner.join();
  waiter_runner.join();

  EXPECT_NE(holder_thread, waiter_thread);
  EXPECT_EQ(resumed_on, waiter_thread);
  EXPECT_TRUE(waiter_context.stopped());
}

TEST(RwLock, ReleasingNeverRunsTheWaiterInline) {
  asio::io_context context;
  RwLock lock;
  Gate release(context);
  bool released = false;
  bool waiter_saw_release_finished = false;
  auto holder = [&]() -> asio::awaitable<void> {
    {
      WriteGuard guard = co_await lock.write();
      co_await release.pass();
    }
    released = true;  // no suspension between the release and this line
  };
  auto waiter = [&]() -> asio::awaitable<void> {
    WriteGuard guard = co_await lock.write();
    waiter_saw_release_finished = released;
  };
  asio::co_spawn(context, holder(), rethrow);
  asio::co_spawn(context, waiter(), rethrow);
  context.poll();
  release.open();
  ASSERT_TRUE(run_all(context, 1));
  EXPECT_TRUE(waiter_saw_release_finished);
}

TEST(RwLock, ACancelledWaiterLeavesTheQueueAndLetsTheNextOnesIn) {
  asio::io_context context;
  RwLock lock;
  Gate first_reader_leaves(context);
  asio::cancellation_signal cancel_writer;
  std::string events;
  boost::system::error_code writer_error;
  bool writer_in = false;

  auto first_reader = [&]() -> asio::awaitable<void> {
    ReadGuard guard = co_await lock.read();
    events += "r1+ ";
    co_await first_reader_leaves.pass();
    events += "r1- ";
  };
  auto writer = [&]() -> asio::awaitable<void> {
    WriteGuard guard = co_await lock.write();
    writer_in = true;
  };
  auto second_reader = [&]() -> asio::awaitable<void> {
    ReadGuard guard = co_await lock.read();
    events += "r2+ ";
  };

  asio::co_spawn(context, first_reader(), rethrow);
  context.poll();
  asio::co_spawn(
      context, writer(),
      asio::bind_cancellation_slot(cancel_writer.slot(), [&](const std::exception_ptr& error) {
        try {
          rethrow(error);
        } catch (const boost::system::system_error& failure) {
          writer_error = failure.code();
        }
      }));
  context.poll();
  asio::co_spawn(context, second_reader(), rethrow);
  context.poll();
  EXPECT_EQ(events, "r1+ ") << "the second reader must queue behind the waiting writer";

  cancel_writer.emit(asio::cancellation_type::terminal);
  context.poll();
  EXPECT_EQ(events, "r1+ r2+ ") << "the reader behind the cancelled writer joins the holder";
  EXPECT_EQ(writer_error, asio::error::operation_aborted);
  EXPECT_FALSE(writer_in);

  first_reader_leaves.open();
  bool free_again = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        WriteGuard guard = co_await lock.write();
        free_again = true;
      },
      rethrow);
  ASSERT_TRUE(run_all(context, 1));
  EXPECT_TRUE(free_again);
}

TEST(RwLock, AWaiterWhoseExecutorShutsDownGivesTheLockBack) {
  asio::io_context context;
  RwLock lock;
  bool waiter_ran = false;
  {
    asio::io_context closing;
    Gate release(context);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          WriteGuard guard = co_await lock.write();
          co_await release.pass();
        },
        rethrow);
    context.poll();
    asio::co_spawn(
        closing,
        [&]() -> asio::awaitable<void> {
          ReadGuard guard = co_await lock.read();
          waiter_ran = true;
        },
        rethrow);
    closing.poll();
    release.open();
    ASSERT_TRUE(run_all(context, 1));  // the lock is handed to the waiter, whose context...
  }                                    // ...goes away before it runs
  EXPECT_FALSE(waiter_ran);

  EXPECT_TRUE(a_writer_gets_in(context, lock));
}

TEST(RwLock, AMovedGuardReleasesOnce) {
  asio::io_context context;
  RwLock lock;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        ReadGuard first = co_await lock.read();
        ReadGuard second = co_await lock.read();
        ReadGuard moved = std::move(first);
        EXPECT_FALSE(first.owns_lock());  // NOLINT(bugprone-use-after-move): checked on purpose
        moved = std::move(second);        // releases the share `moved` held before
        EXPECT_TRUE(moved.owns_lock());
      },
      rethrow);
  ASSERT_TRUE(run_all(context, 1));
  // Had a share been released twice or not at all, this writer would assert or never get in.
  EXPECT_TRUE(a_writer_gets_in(context, lock));
}

struct Counter {
  int value = 0;
};

static_assert(std::is_same_v<decltype(*std::declval<halvane::async::ReadAccess<Counter>&>()),
                             const Counter&>);
static_assert(
    std::is_same_v<decltype(*std::declval<halvane::async::WriteAccess<Counter>&>()), Counter&>);

TEST(Shared, WritesAreSeenByLaterReadsAcrossThreads) {
  asio::io_context context;
  halvane::async::Shared<Counter> shared(Counter{5});
  constexpr int kTasks = 64;
  std::atomic<int> reads_below_start{0};
  auto task = [&]() -> asio::awaitable<void> {
    {
      auto edit = co_await shared.write();
      const int seen = edit->value;
      co_await yield();
      edit->value = seen + 1;
    }
    auto view = co_await shared.read();
    if (view->value < 6) ++reads_below_start;
  };
  for (int i = 0; i < kTasks; ++i) asio::co_spawn(context, task(), rethrow);
  ASSERT_TRUE(run_all(context, 4));

  context.restart();
  int final_value = 0;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { final_value = (*co_await shared.read()).value; },
      rethrow);
  ASSERT_TRUE(run_all(context, 1));
  EXPECT_EQ(final_value, 5 + kTasks);
  EXPECT_EQ(reads_below_start.load(), 0);
}

}  // namespace
