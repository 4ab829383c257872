// RwLock: an asynchronous reader-writer lock for coroutines on Boost.Asio.
//
//   auto reading = co_await lock.read();    // shared with other readers
//   auto writing = co_await lock.write();   // alone
//
// Any number of readers or one writer hold the lock at a time. A task that has to wait is
// suspended; its thread goes on running other work. Waiters are served first come, first served:
// a reader that arrives while a writer waits queues behind that writer, so a stream of readers
// can't keep a writer out. When the lock frees up, the run of readers at the head of the queue is
// admitted together. Each waiter is resumed by a post to its own executor, never inline from the
// release, so releasing a guard never runs another task's code.
//
// A waiting task that is cancelled through its cancellation slot (for example by a timer raced
// against it) leaves the queue and sees boost::asio::error::operation_aborted.
//
// The lock must outlive its guards and its waiters. It may be used from any number of threads.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace halvane::async {

class RwLock;

namespace detail {

enum class Access : std::uint8_t { kRead, kWrite };

// The lock taken on behalf of a waiter, on its way to that waiter. Dropped undelivered (its
// executor shut down before running the resumption), it gives the lock back so that nobody else
// waits for ever.
class Grant {
 public:
  Grant(RwLock& lock, Access access) noexcept : lock_(&lock), access_(access) {}
  Grant(Grant&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), access_(other.access_) {}
  Grant& operator=(Grant&&) = delete;
  Grant(const Grant&) = delete;
  Grant& operator=(const Grant&) = delete;
  ~Grant();

  // The waiter has taken the lock over: from now on its guard releases it.
  void hand_over() noexcept { lock_ = nullptr; }

 private:
  RwLock* lock_;
  Access access_;
};

// A suspended waiter, type-erased so that one queue holds waiters of any completion handler.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  // Posts the waiter's resumption to its executor: with the lock when `grant` holds one, else
  // as cancelled. Called once, without the lock's mutex held.
  virtual void resume(std::optional<Grant> grant) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
        handler_(std::move(handler)) {}

  void resume(std::optional<Grant> grant) override {
    auto executor = work_.get_executor();
    boost::asio::post(executor, [work = std::move(work_), handler = std::move(handler_),
                                 grant = std::move(grant)]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      if (grant) {
        grant->hand_over();
        std::move(handler)(boost::system::error_code{});
      } else {
        std::move(handler)(boost::system::error_code(boost::asio::error::operation_aborted));
      }
    });
  }

 private:
  using WorkGuard = decltype(boost::asio::make_work_guard(
      boost::asio::get_associated_executor(std::declval<Handler&>())));
  WorkGuard work_;
  Handler handler_;
};

}  // namespace detail

// Ownership of a lock in one access mode; releases it when destroyed. Move-only.
template <detail::Access kAccess>
class [[nodiscard]] LockGuard {
 public:
  LockGuard(LockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      reset();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { reset(); }

  // False only for a guard that was moved from.
  bool owns_lock() const noexcept { return lock_ != nullptr; }

 private:
  friend class RwLock;
  explicit LockGuard(RwLock& lock) noexcept : lock_(&lock) {}
  void reset() noexcept;

  RwLock* lock_;
};

using ReadGuard = LockGuard<detail::Access::kRead>;
using WriteGuard = LockGuard<detail::Access::kWrite>;

class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;
  ~RwLock();

  // Suspends until no writer holds the lock and no waiter came before; shares it with readers.
  boost::asio::awaitable<ReadGuard> read();
  // Suspends until nobody holds the lock and no waiter came before.
  boost::asio::awaitable<WriteGuard> write();

 private:
  using Access = detail::Access;
  friend class detail::Grant;
  template <Access>
  friend class LockGuard;

  struct QueuedWaiter {
    Access access;
    std::uint64_t id;
    std::unique_ptr<detail::Waiter> waiter;
  };
  struct AdmittedWaiter {
    Access access;
    std::unique_ptr<detail::Waiter> waiter;
  };
  using AdmittedWaiters = std::vector<AdmittedWaiter>;

  // Removes a queued waiter when its task is cancelled; a waiter already admitted stays admitted.
  struct CancelWaiter {
    RwLock* lock;
    std::uint64_t id;
    void operator()(boost::asio::cancellation_type_t type) const {
      if (type != boost::asio::cancellation_type::none) lock->cancel(id);
    }
  };

  // Takes the lock at once when nobody waits and the holders allow it.
  bool try_take(Access access);
  boost::asio::awaitable<void> wait_for(Access access);
  template <class Handler>
  void enqueue(Access access, Handler handler);
  void release(Access access) noexcept;
  void cancel(std::uint64_t id);

  // Both need mutex_ held.
  bool admits(Access access) const noexcept;
  void take(Access access) noexcept;
  // Gives the lock to the waiters at the head of the queue that may now hold it and moves them
  // out of the queue; needs mutex_ held.
  void admit_waiters(AdmittedWaiters& admitted);
  // Resumes them once mutex_ is released.
  void resume(AdmittedWaiters& admitted);

  std::mutex mutex_;  // guards the fields below; never held while a waiter runs
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<QueuedWaiter> queue_;
  std::uint64_t next_id_ = 0;
};

template <class Handler>
void RwLock::enqueue(Access access, Handler handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  auto waiter = std::make_unique<detail::HandlerWaiter<Handler>>(std::move(handler));
  std::unique_lock guard(mutex_);
  // The holders may have left between the fast path and this point.
  if (queue_.empty() && admits(access)) {
    take(access);
    guard.unlock();
    waiter->resume(detail::Grant(*this, access));
    return;
  }
  const std::uint64_t id = next_id_++;
  if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{this, id});
  queue_.push_back(QueuedWaiter{access, id, std::move(waiter)});
}

template <detail::Access kAccess>
void LockGuard<kAccess>::reset() noexcept {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(kAccess);
}

}  // namespace halvane::async
