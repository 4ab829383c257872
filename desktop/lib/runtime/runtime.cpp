#include "runtime/runtime.hpp"

#include <algorithm>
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

// The io_context and its workers. Destroyed with the other statics at process exit: the
// workers are stopped and joined before the io_context goes, which destroys what is left.
class Pool {
 public:
  Pool()
      : context_(std::make_unique<boost::asio::io_context>()),
        work_(boost::asio::make_work_guard(*context_)) {
    const std::size_t count = std::max(1U, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      workers_.emplace_back([this] { run_worker(); });
    }
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    work_.reset();
    context_->stop();
    bool exiting_from_worker = false;
    for (auto& worker : workers_) {
      if (worker.get_id() == std::this_thread::get_id()) {
        // exit() called from inside a task: this thread can't join itself, and the io_context
        // it is running can't be destroyed under it. Let the process end keep both.
        worker.detach();
        exiting_from_worker = true;
      } else {
        worker.join();
      }
    }
    if (exiting_from_worker) kept_at_exit_ = context_.release();
  }

  boost::asio::io_context& context() { return *context_; }
  std::size_t size() const { return workers_.size(); }

 private:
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

  std::unique_ptr<boost::asio::io_context> context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
  // Reachable on purpose, so a leak checker doesn't flag the io_context kept at exit.
  static inline boost::asio::io_context* kept_at_exit_ = nullptr;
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
