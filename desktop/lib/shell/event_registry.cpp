/*
 * Keeps, under one mutex, a map from web-view label to event name to subscription ids. Ids come
 * from a counter shared by all web views, so unlisten needs the label and event as well as the id.
 * Empty inner maps are pruned as subscriptions end, and targets copies matching ids out so callers
 * work on a snapshot after the lock is released.
 */
#include "shell/event_registry.hpp"

namespace halvane::shell {

bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (char c : event) {
    // Bytes are checked one by one, so any non-ASCII byte fails: "app:ready" passes, "a b" fails
    // on the space.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

unsigned EventRegistry::listen(std::string_view webview, std::string_view event) {
  std::lock_guard lock(mutex_);
  const unsigned id = next_id_++;
  auto& events = subscriptions_[std::string(webview)];
  // Listening twice to one event gives two ids, both kept in the set.
  events[std::string(event)].insert(id);
  return id;
}

bool EventRegistry::unlisten(std::string_view webview, std::string_view event, unsigned id) {
  std::lock_guard lock(mutex_);
  auto view = subscriptions_.find(webview);
  if (view == subscriptions_.end()) return false;
  auto ids = view->second.find(event);
  // erase returns 0 for an id never given or already ended, which answers false.
  if (ids == view->second.end() || ids->second.erase(id) == 0) return false;
  if (ids->second.empty()) view->second.erase(ids);
  if (view->second.empty()) subscriptions_.erase(view);
  return true;
}

void EventRegistry::forget(std::string_view webview) {
  std::lock_guard lock(mutex_);
  auto view = subscriptions_.find(webview);
  if (view != subscriptions_.end()) subscriptions_.erase(view);
}

std::vector<EventRegistry::Target> EventRegistry::targets(std::string_view event,
                                                          std::string_view only) const {
  std::lock_guard lock(mutex_);
  std::vector<Target> found;
  for (const auto& [webview, events] : subscriptions_) {
    // An empty `only` keeps every web view.
    if (!only.empty() && webview != only) continue;
    auto ids = events.find(event);
    if (ids == events.end()) continue;
    // Ids come out in ascending order, as the set holds them.
    found.push_back(Target{webview, {ids->second.begin(), ids->second.end()}});
  }
  return found;
}

}  // namespace halvane::shell
