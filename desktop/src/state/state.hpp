// What the status detector last learned from the box, shared between the detector (the only
// writer) and the status commands (readers), behind one fair asynchronous reader-writer lock.
#pragma once

#include <memory>
#include <optional>

#include "async/shared.hpp"
#include "box_status/box_status.hpp"

namespace halvane_app::state {

struct DetectorState {
  // The last status accepted from the box's stream; only ever set while `connected` is.
  std::optional<box_status::BoxStatus> last_status;
  // The status stream answered 2xx and has not ended since.
  bool connected = false;
};

using SharedDetectorState = halvane::async::Shared<DetectorState>;

// The handle the program passes around: one state for the whole run, dropped with its last holder.
using DetectorStateHandle = std::shared_ptr<SharedDetectorState>;

inline DetectorStateHandle make_detector_state() {
  return std::make_shared<SharedDetectorState>();
}

}  // namespace halvane_app::state
