// How much taking and releasing the lock costs, alone and under contention.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "async/rw_lock.hpp"

namespace {

namespace asio = boost::asio;
using halvane::async::RwLock;

// Acquisitions per coroutine per benchmark iteration, so each iteration counts kRounds items in
// the uncontended benchmarks.
constexpr int kRounds = 1000;

// One task, nobody else: the cost of the fast path.
void BM_UncontendedRead(benchmark::State& state) {
  // The lock outlives every iteration and is reused. The io_context is made fresh each time,
  // because run() returns once the detached coroutine has finished and the context is out of work.
  RwLock lock;
  for (auto _ : state) {
    asio::io_context context;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kRounds; ++i) {
            // The guard is destroyed at the end of each loop body, so the lock is free again
            // before the next read. Every acquisition therefore takes the uncontended path.
            // DoNotOptimize keeps the guard from being optimised away.
            auto guard = co_await lock.read();
            benchmark::DoNotOptimize(guard);
          }
        },
        asio::detached);
    // The spawned coroutine is the context's only work, so run() returns when all kRounds
    // acquisitions are done, and the timing covers the spawn plus the whole loop.
    context.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_UncontendedRead);

void BM_UncontendedWrite(benchmark::State& state) {
  RwLock lock;
  for (auto _ : state) {
    asio::io_context context;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kRounds; ++i) {
            auto guard = co_await lock.write();
            benchmark::DoNotOptimize(guard);
          }
        },
        asio::detached);
    context.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_UncontendedWrite);

// The anchor of the two above: the same loop taking a plain std::mutex, which never suspends.
void BM_UncontendedStdMutexBaseline(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    asio::io_context context;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kRounds; ++i) {
            std::lock_guard guard(mutex);
            benchmark::DoNotOptimize(&guard);
          }
          // The co_return is what makes this lambda a coroutine, since the loop never uses
          // co_await. Without it, the lambda would be an ordinary function that had to return an
          // awaitable itself.
          co_return;
        },
        asio::detached);
    context.run();
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_UncontendedStdMutexBaseline);

// 16 tasks on 4 threads, one write in `range(0)` acquisitions, each held across a suspension so
// that waiters queue up.
void BM_Contended(benchmark::State& state) {
  // This is used as a modulus, so it must be nonzero. With 2, half the acquisitions are writes;
  // with 10, one in ten.
  const int write_every = static_cast<int>(state.range(0));
  constexpr int kTasks = 16;
  constexpr int kThreads = 4;
  RwLock lock;
  for (auto _ : state) {
    asio::io_context context;
    for (int task = 0; task < kTasks; ++task) {
      asio::co_spawn(
          context,
          [&, task]() -> asio::awaitable<void> {
            for (int i = 0; i < kRounds / kTasks; ++i) {
              // Adding the task index staggers the writers. With write_every 2, even-numbered
              // tasks write on even rounds and odd-numbered tasks on odd rounds, so every round
              // mixes readers and writers.
              if ((i + task) % write_every == 0) {
                auto guard = co_await lock.write();
                // Posting while the guard is held suspends the task with the lock taken. The other
                // tasks running on the four threads then find it busy and must wait.
                co_await asio::post(asio::use_awaitable);
              } else {
                auto guard = co_await lock.read();
                co_await asio::post(asio::use_awaitable);
              }
            }
          },
          asio::detached);
    }
    // The jthreads join when this vector is destroyed at the end of the iteration. That happens
    // before the context is destroyed, so the timing includes all tasks running to completion.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { context.run(); });
  }
  // kRounds / kTasks is 1000 / 16 = 62 by integer division, so each iteration counts 62 × 16 = 992
  // items rather than 1000.
  state.SetItemsProcessed(state.iterations() * (kRounds / kTasks) * kTasks);
}
// Real time is used because the work runs on the four spawned threads, while the benchmark's own
// thread only waits for the joins.
BENCHMARK(BM_Contended)->Arg(2)->Arg(10)->UseRealTime();

// The same tasks and suspensions without the lock: what the executor alone costs.
void BM_ContendedBaselineWithoutLock(benchmark::State& state) {
  constexpr int kTasks = 16;
  constexpr int kThreads = 4;
  for (auto _ : state) {
    asio::io_context context;
    for (int task = 0; task < kTasks; ++task) {
      asio::co_spawn(
          context,
          [&]() -> asio::awaitable<void> {
            // This is the same 62 posts per task as in BM_Contended, with no lock, so the
            // difference between the two is the lock's share.
            for (int i = 0; i < kRounds / kTasks; ++i) co_await asio::post(asio::use_awaitable);
          },
          asio::detached);
    }
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { context.run(); });
  }
  state.SetItemsProcessed(state.iterations() * (kRounds / kTasks) * kTasks);
}
BENCHMARK(BM_ContendedBaselineWithoutLock)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
