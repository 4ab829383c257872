// The request threads that run the page's calls: a bounded set of threads taking work from a
// bounded queue.
//
// Threads are made as calls arrive, up to the limit, and kept for the pool's life. A call that
// can't be taken is refused with a text instead: the queue is full, the pool is ending, or no
// thread is running and none could be made (std::system_error from the system). A pool that
// can't grow works on with the threads it has.
//
// At the end the pool takes no more calls, drops the queued ones (their responders then answer
// for them, to a window that is gone) and waits for the running ones, a bounded time or for as
// long as they take, before joining its threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace halvane::shell {

class CallPool {
 public:
  struct Limits {
    std::size_t threads = 1;  // at least one
    std::size_t queue = 1;    // calls waiting for a thread
  };
  // The name each thread of the shell's pool bears (/proc/<pid>/task/<tid>/comm).
  static constexpr const char* kThreadName = "halvane-call";

  // What a pool's threads are called and who is busy when its queue is full.
  struct Naming {
    const char* thread = kThreadName;  // at most 15 bytes, the system's limit
    std::string busy = "the shell";
  };
  // Starts a thread that runs `body`; throws std::system_error, as std::thread does, when the
  // system gives no thread. Tests put a failing one in.
  using ThreadMaker = std::function<std::thread(std::function<void()> body)>;

  explicit CallPool(Limits limits, ThreadMaker make_thread = {});
  CallPool(Limits limits, ThreadMaker make_thread, Naming naming);
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  // Ends the pool as shutdown does, if that hasn't happened yet.
  ~CallPool();

  // Queues the work for a thread of the pool; the error says why it was not taken, and the work
  // has then been dropped unrun.
  Result<void> submit(std::function<void()> work);

  // Takes no more work, drops what is queued and waits up to `limit` for the running work. True
  // when every thread ended in time and was joined; threads still busy then are left to end on
  // their own. Later calls do nothing and answer as the first.
  bool shutdown(std::chrono::milliseconds limit);
  // The same, waiting for the running work however long it takes: for work that always ends and
  // must not be cut off, or outlived, half done.
  void shutdown_and_wait();

  // The threads made so far.
  std::size_t thread_count() const;

  // "<busy> is busy: too many calls are waiting (N)"
  static std::string queue_full_text(std::string_view busy, std::size_t queue);

  // The refusal of work that comes once the pool has ended.
  static constexpr std::string_view kEndingText = "the application is ending";

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable work_waiting;
    std::condition_variable thread_ended;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;     // threads waiting for work
    std::size_t running = 0;  // threads not yet out of their loop
    bool stopping = false;
  };

  static void work_loop(const std::shared_ptr<State>& state, const char* thread_name);
  // Both ways of ending; no limit waits until the running work is done.
  bool end(std::optional<std::chrono::milliseconds> limit);

  Limits limits_;
  ThreadMaker make_thread_;
  Naming naming_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;  // guarded by state_->mutex
  std::mutex shutdown_mutex_;
  std::optional<bool> ended_;  // guarded by shutdown_mutex_
};

}  // namespace halvane::shell
