// Which pages listen to which events: the shell's side of window.shell.listen. Subscriptions belong
// to a web view and end when its page is replaced. Safe to use from any thread.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace halvane::shell {

// Whether a text may name an event: non-empty, ASCII letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view event);

class EventRegistry {
 public:
  // A new subscription of the web view to the event; its id is unique for the registry's life.
  unsigned listen(std::string_view webview, std::string_view event);
  // Ends a subscription; false when the web view had no such subscription to that event.
  bool unlisten(std::string_view webview, std::string_view event, unsigned id);
  // Ends every subscription of the web view (its page went away).
  void forget(std::string_view webview);

  struct Target {
    std::string webview;
    std::vector<unsigned> ids;
  };
  // The web views listening to the event and their subscriptions, by web-view label; a non-empty
  // `only` keeps the one web view of that label.
  std::vector<Target> targets(std::string_view event, std::string_view only = {}) const;

 private:
  mutable std::mutex mutex_;
  unsigned next_id_ = 1;
  std::map<std::string, std::map<std::string, std::set<unsigned>, std::less<>>, std::less<>>
      subscriptions_;  // web view -> event -> ids
};

}  // namespace halvane::shell
