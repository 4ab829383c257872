// Crossing to the main thread, where the event loop runs: work posted to the loop, and a variant
// that waits for it. Once the loop has ended nothing posted runs any more and waiters are released
// with an error, so no caller waits for a loop that is gone.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.hpp"

namespace halvane::shell {

class MainThread {
 public:
  // Binds to the calling thread and its default main context.
  MainThread();

  bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Runs work on the main thread from the loop, unless the loop has ended by then.
  void post(std::function<void()> work);
  // Runs work on the main thread and waits for it (at once when called there).
  Result<void> run_and_wait(std::function<void()> work);

  // The loop has ended: drops pending work and releases waiters. Called on the main thread.
  void stop();
  bool stopped() const { return state_->stopped.load(); }

 private:
  struct State {
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable changed;
  };

  std::thread::id owner_;
  GMainContext* context_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace halvane::shell
