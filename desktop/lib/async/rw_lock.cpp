/*
 * Implements the lock's state changes: readers_ and writer_ record the holders and queue_ the
 * waiters in arrival order, all under mutex_. Acquiring tries the fast path before enqueueing.
 * Releasing and cancelling change the state and collect the waiters to admit under the mutex, then
 * resume them after it is dropped.
 */
#include "async/rw_lock.hpp"

#include <algorithm>
#include <cassert>

namespace halvane::async {

namespace detail {

Grant::~Grant() {
  // A grant that was never handed over still owns its share of the lock and gives it back here.
  if (lock_ != nullptr) lock_->release(access_);
}

}  // namespace detail

RwLock::~RwLock() {
  assert(queue_.empty() && readers_ == 0 && !writer_ && "RwLock destroyed while in use");
}

boost::asio::awaitable<ReadGuard> RwLock::read() {
  // A cancelled wait completes with operation_aborted, which use_awaitable raises as an exception,
  // so no guard is made.
  if (!try_take(Access::kRead)) co_await wait_for(Access::kRead);
  co_return ReadGuard(*this);
}

boost::asio::awaitable<WriteGuard> RwLock::write() {
  if (!try_take(Access::kWrite)) co_await wait_for(Access::kWrite);
  co_return WriteGuard(*this);
}

bool RwLock::try_take(Access access) {
  const std::lock_guard guard(mutex_);
  // A non-empty queue refuses even a reader the holders would admit, so it cannot pass a writer
  // queued before it.
  if (!queue_.empty() || !admits(access)) return false;
  take(access);
  return true;
}

boost::asio::awaitable<void> RwLock::wait_for(Access access) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                     void(boost::system::error_code)>(
      [this, access](auto handler) { enqueue(access, std::move(handler)); },
      boost::asio::use_awaitable);
}

void RwLock::release(Access access) noexcept {
  AdmittedWaiters admitted;
  {
    const std::lock_guard guard(mutex_);
    if (access == Access::kWrite) {
      assert(writer_);
      writer_ = false;
    } else {
      assert(readers_ > 0);
      --readers_;
    }
    admit_waiters(admitted);
  }
  resume(admitted);
}

void RwLock::cancel(std::uint64_t id) {
  std::unique_ptr<detail::Waiter> cancelled;
  AdmittedWaiters admitted;
  {
    const std::lock_guard guard(mutex_);
    auto queued = std::find_if(queue_.begin(), queue_.end(),
                               [id](const QueuedWaiter& waiter) { return waiter.id == id; });
    if (queued == queue_.end()) return;  // admitted already
    cancelled = std::move(queued->waiter);
    queue_.erase(queued);
    // A writer that leaves the head may let the readers behind it join the current ones.
    admit_waiters(admitted);
  }
  cancelled->resume(std::nullopt);
  resume(admitted);
}

bool RwLock::admits(Access access) const noexcept {
  return access == Access::kRead ? !writer_ : !writer_ && readers_ == 0;
}

void RwLock::take(Access access) noexcept {
  if (access == Access::kRead) {
    ++readers_;
  } else {
    writer_ = true;
  }
}

// With waiters queued as R, R, W, R and the lock freed, both leading readers are admitted and the
// loop stops at W; the last reader stays behind it.
void RwLock::admit_waiters(AdmittedWaiters& admitted) {
  // A writer admitted here makes admits() false for everyone behind it.
  while (!queue_.empty() && admits(queue_.front().access)) {
    QueuedWaiter& head = queue_.front();
    take(head.access);
    admitted.push_back(AdmittedWaiter{head.access, std::move(head.waiter)});
    queue_.pop_front();
  }
}

void RwLock::resume(AdmittedWaiters& admitted) {
  for (AdmittedWaiter& next : admitted) next.waiter->resume(detail::Grant(*this, next.access));
}

}  // namespace halvane::async
