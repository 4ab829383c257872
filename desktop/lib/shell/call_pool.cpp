#include "shell/call_pool.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace halvane::shell {

namespace {

std::thread start_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

CallPool::CallPool(Limits limits, ThreadMaker make_thread)
    : CallPool(limits, std::move(make_thread), Naming{}) {}

CallPool::CallPool(Limits limits, ThreadMaker make_thread, Naming naming)
    : limits_(limits),
      make_thread_(make_thread ? std::move(make_thread) : start_thread),
      naming_(std::move(naming)) {
  if (limits_.threads == 0) limits_.threads = 1;
  if (limits_.queue == 0) limits_.queue = 1;
}

CallPool::~CallPool() {
  // The owner shuts the pool down on its exit path; this is the backstop for other ways out.
  (void)shutdown(std::chrono::seconds(2));
}

std::string CallPool::queue_full_text(std::string_view busy, std::size_t queue) {
  return std::string(busy) + " is busy: too many calls are waiting (" + std::to_string(queue) + ")";
}

Result<void> CallPool::submit(std::function<void()> work) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return fail(std::string(kEndingText));
  if (state_->queue.size() >= limits_.queue) {
    return fail(queue_full_text(naming_.busy, limits_.queue));
  }
  state_->queue.push_back(std::move(work));
  // A new thread only when the queued work outnumbers the threads free to take it.
  if (state_->queue.size() > state_->idle && threads_.size() < limits_.threads) {
    try {
      threads_.push_back(
          make_thread_([state = state_, name = naming_.thread] { work_loop(state, name); }));
      ++state_->running;
    } catch (const std::system_error& error) {
      if (threads_.empty()) {
        // Nobody would ever take it: refuse it now. Dropped outside the lock, as what it holds
        // may answer the call on the way out.
        std::function<void()> refused = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        refused = nullptr;
        return fail(std::string("no thread could be started for the call: ") + error.what());
      }
      // The threads there are will take it.
    }
  }
  state_->work_waiting.notify_one();
  return {};
}

void CallPool::work_loop(const std::shared_ptr<State>& state, const char* thread_name) {
  // Named, so that a look at the process's threads tells each pool's threads from the others.
  (void)pthread_setname_np(pthread_self(), thread_name);
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->work_waiting.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (state->stopping) break;
    std::function<void()> work = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "a command call failed: %s\n", error.what());
    }
    work = nullptr;  // release what the call held while still outside the lock
    lock.lock();
  }
  --state->running;
  state->thread_ended.notify_all();
}

bool CallPool::shutdown(std::chrono::milliseconds limit) {
  return end(limit);
}

void CallPool::shutdown_and_wait() {
  (void)end(std::nullopt);
}

bool CallPool::end(std::optional<std::chrono::milliseconds> limit) {
  const std::lock_guard once(shutdown_mutex_);
  if (ended_) return *ended_;
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    threads.swap(threads_);
    state_->work_waiting.notify_all();
  }
  dropped.clear();  // their responders answer for them, outside the lock
  bool in_time = false;
  {
    std::unique_lock lock(state_->mutex);
    auto all_ended = [&] { return state_->running == 0; };
    if (limit) {
      in_time = state_->thread_ended.wait_for(lock, *limit, all_ended);
    } else {
      state_->thread_ended.wait(lock, all_ended);
      in_time = true;
    }
  }
  for (std::thread& thread : threads) {
    if (in_time) {
      thread.join();
    } else {
      thread.detach();  // it holds the state it needs
    }
  }
  if (!in_time) std::fprintf(stderr, "calls still running at the end were left to finish\n");
  ended_ = in_time;
  return in_time;
}

std::size_t CallPool::thread_count() const {
  const std::lock_guard lock(state_->mutex);
  return threads_.size();
}

}  // namespace halvane::shell
