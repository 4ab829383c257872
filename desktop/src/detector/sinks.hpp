// What the detector reaches of the running application: the pages, to send them events, and
// the tray icon, to show the box's state. The window's shell implements both; tests record them.
//
// Both are called from the run time's worker threads, one call at a time (the detector is one
// task), and report nothing back: a failure to deliver is the implementation's to drop.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tray/tray_state.hpp"

namespace halvane_app::detector {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with `payload` to every page. The payload keeps its keys in the order they
  // were written (a status record's 13 keys in declaration order); null for events without one.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

class TraySink {
 public:
  virtual ~TraySink() = default;
  // Shows `state` on the tray icon (picture and tooltip). Returns once the change is made.
  virtual void update_tray(tray::TrayState state) = 0;
};

// The application as the detector holds it for the whole run.
struct AppHandle {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<TraySink> tray;
};

}  // namespace halvane_app::detector
