// Shared<T>: a value that tasks reach only through an RwLock.
//
//   Shared<State> state;
//   { auto view = co_await state.read();  use(view->field); }   // const access, shared
//   { auto edit = co_await state.write(); edit->field = 1; }     // mutable access, alone
//
// The access objects are move-only and release the lock when destroyed; keep them no longer
// than the read or the change takes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <utility>

#include "async/rw_lock.hpp"

namespace halvane::async {

template <class T>
class [[nodiscard]] ReadAccess {
 public:
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_; }

 private:
  template <class>
  friend class Shared;
  ReadAccess(ReadGuard guard, const T& value) noexcept : guard_(std::move(guard)), value_(&value) {}

  ReadGuard guard_;
  const T* value_;
};

template <class T>
class [[nodiscard]] WriteAccess {
 public:
  T& operator*() const noexcept { return *value_; }
  T* operator->() const noexcept { return value_; }

 private:
  template <class>
  friend class Shared;
  WriteAccess(WriteGuard guard, T& value) noexcept : guard_(std::move(guard)), value_(&value) {}

  WriteGuard guard_;
  T* value_;
};

template <class T>
class Shared {
 public:
  Shared() requires std::default_initializable<T>
  = default;
  explicit Shared(T value) : value_(std::move(value)) {}

  boost::asio::awaitable<ReadAccess<T>> read() const {
    ReadGuard guard = co_await lock_.read();
    co_return ReadAccess<T>(std::move(guard), value_);
  }

  boost::asio::awaitable<WriteAccess<T>> write() {
    WriteGuard guard = co_await lock_.write();
    co_return WriteAccess<T>(std::move(guard), value_);
  }

 private:
  mutable RwLock lock_;  // taking the lock to read is not a change of the value
  T value_{};
};

}  // namespace halvane::async
