/*
 * Keeps idle connections per key in a deque under one mutex. give_back appends at the back and
 * stamps the idle time, and checkout takes from the back, so the newest goes out first and the
 * oldest gather at the front, where expiry and overflow trim them. Removed connections are moved
 * into a local container, which is destroyed after the lock is released. close_all marks the pool
 * closed, so later give_backs drop what they receive.
 */
#include "net/pool.hpp"

#include <vector>

namespace halvane::net::detail {

Pool::Pool(std::size_t max_idle_per_key, std::chrono::milliseconds idle_timeout)
    : max_idle_per_key_(max_idle_per_key), idle_timeout_(idle_timeout) {}

Pool::~Pool() {
  close_all();
}

void Pool::drop_expired(Idle& idle, Clock::time_point now,
                        std::vector<std::shared_ptr<Connection>>& dropped) const {
  // The front is the oldest, so stopping at the first fresh one is enough: with a 90 s timeout,
  // connections idle for 95 s and 30 s lose only the first.
  while (!idle.empty() && now - idle.front()->idle_since >= idle_timeout_) {
    dropped.push_back(std::move(idle.front()));
    idle.pop_front();
  }
}

std::shared_ptr<Connection> Pool::checkout(const PoolKey& key) {
  // Connections are closed only after the lock is released.
  std::vector<std::shared_ptr<Connection>> dropped;
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  if (found == idle_.end()) return nullptr;
  Idle& idle = found->second;
  drop_expired(idle, Clock::now(), dropped);
  while (!idle.empty()) {
    auto connection = std::move(idle.back());
    idle.pop_back();
    // A stale one is dropped and the next newest tried; a key left with no connections is erased.
    if (connection->looks_reusable()) return connection;
    dropped.push_back(std::move(connection));
  }
  idle_.erase(found);
  return nullptr;
}

void Pool::give_back(const PoolKey& key, std::shared_ptr<Connection> connection) {
  // Dropped connections, `connection` included when it isn't kept, close after the unlock.
  std::vector<std::shared_ptr<Connection>> dropped;
  std::lock_guard lock(mutex_);
  // Returning here drops `connection`; a limit of 0 means nothing is ever kept.
  if (closed_ || max_idle_per_key_ == 0) return;
  const auto now = Clock::now();
  Idle& idle = idle_[key];
  drop_expired(idle, now, dropped);
  // When full, the oldest makes room: with a limit of 8 and 8 idle, the front goes and the new one
  // joins the back.
  if (idle.size() >= max_idle_per_key_) {
    dropped.push_back(std::move(idle.front()));
    idle.pop_front();
  }
  connection->idle_since = now;
  idle.push_back(std::move(connection));
}

void Pool::close_all() {
  std::map<PoolKey, Idle> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(idle_);
}

std::size_t Pool::idle_count(const PoolKey& key) const {
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  return found == idle_.end() ? 0 : found->second.size();
}

}  // namespace halvane::net::detail
