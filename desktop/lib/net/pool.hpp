// Idle connections kept for reuse, per scheme, host and port. The most recently used one is
// handed out first; one that has idled too long, or that the peer closed or wrote to while
// idle, is dropped instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "net/connection.hpp"

namespace halvane::net::detail {

class Pool {
 public:
  Pool(std::size_t max_idle_per_key, std::chrono::milliseconds idle_timeout);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // An idle connection to `key` that still looks usable, or null.
  std::shared_ptr<Connection> checkout(const PoolKey& key);
  // Keeps `connection`, idle and fully read, for a later request; closes it when the pool is
  // full or closed.
  void give_back(const PoolKey& key, std::shared_ptr<Connection> connection);
  // Closes every idle connection and every one given back from now on.
  void close_all();

  std::size_t idle_count(const PoolKey& key) const;

 private:
  using Idle = std::deque<std::shared_ptr<Connection>>;
  // Moves the connections of `idle` that idled too long into `dropped`.
  void drop_expired(Idle& idle, Clock::time_point now,
                    std::vector<std::shared_ptr<Connection>>& dropped) const;

  const std::size_t max_idle_per_key_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::map<PoolKey, Idle> idle_;
  bool closed_ = false;
};

}  // namespace halvane::net::detail
