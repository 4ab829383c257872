#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace halvane::runtime {
namespace {

// The io_context, with the one step of its teardown that Asio keeps to itself: destroying every
// queued handler and pending operation, and with them every suspended task, while the services
// stay. I/O objects destroyed later (a client that outlives the run time) still find them.
class RunContext : public boost::asio::io_context {
 public:
  void abandon_work() { shutdown(); }
};

// The io_context and its workers. Ended by shutdown(), or else with the other statics at process
// exit; either way the workers are stopped and joined before the tasks left are destroyed.
class Pool {
 public:
  Pool()
      : context_(std::make_unique<RunContext>()), work_(boost::asio::make_work_guard(*context_)) {
    const std::size_t count = std::max(1U, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      workers_.emplace_back([this] { run_worker(); });
    }
    started_.store(this);
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    started_.store(nullptr);
    if (!stop_workers()) {
      // exit() called from inside a task: the io_context that thread is running can't be
      // destroyed under it. Let the process end keep it.
      kept_at_exit_ = context_.release();
    }
  }

  // The pool, if it has been started and not yet destroyed.
  static Pool* started() { return started_.load(); }

  void shutdown() {
    if (stop_workers()) context_->abandon_work();
  }

  boost::asio::io_context& context() { return *context_; }
  std::size_t size() const { return workers_.size(); }

 private:
  // Stops the workers and joins those still running. False when called on one of them, which
  // can't join itself: that one is detached and ends with the process.
  bool stop_workers() {
    work_.reset();
    context_->stop();
    bool on_worker = false;
    for (auto& worker : workers_) {
      if (!worker.joinable()) continue;
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
        on_worker = true;
      } else {
        worker.join();
      }
    }
    return !on_worker;
  }

  void run_worker() {
    // A handler that throws stops only its own run() call; keep the thread serving the pool.
    for (;;) {
      try {
        context_->run();
        return;
      } catch (const std::exception& error) {
        std::cerr << "halvane: uncaught exception on a run-time thread: " << error.what() << '\n';
      } catch (...) {
        std::cerr << "halvane: uncaught exception on a run-time thread\n";
      }
    }
  }

  std::unique_ptr<RunContext> context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
  static inline std::atomic<Pool*> started_{nullptr};
  // Reachable on purpose, so a leak checker doesn't flag the io_context kept at exit.
  static inline RunContext* kept_at_exit_ = nullptr;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

boost::asio::io_context& context() {
  return pool().context();
}

Executor executor() {
  return pool().context().get_executor();
}

std::size_t thread_count() {
  return pool().size();
}

void shutdown() {
  if (Pool* running = Pool::started()) running->shutdown();
}

void spawn(const Executor& executor, Task<void> task, std::string name) {
  boost::asio::co_spawn(
      executor, std::move(task), [name = std::move(name)](const std::exception_ptr& failure) {
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          std::cerr << "halvane: task " << name << " ended with an exception: " << error.what()
                    << '\n';
        } catch (...) {
          std::cerr << "halvane: task " << name << " ended with an unknown exception\n";
        }
      });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace halvane::runtime
