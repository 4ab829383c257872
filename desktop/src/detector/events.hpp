// The names of the events that the back end sends to every page. The detector sends the first
// four; the tray menu sends the last one.
#pragma once

#include <string_view>

namespace halvane_app::detector {

inline constexpr std::string_view kStatusUpdated = "status-updated";      // payload: BoxStatus
inline constexpr std::string_view kBoxConnected = "box-connected";        // payload: null
inline constexpr std::string_view kBoxDisconnected = "box-disconnected";  // payload: null
inline constexpr std::string_view kTorBootstrapComplete = "tor-bootstrap-complete";  // null
inline constexpr std::string_view kNavigateSettings = "navigate-settings";  // payload: null

}  // namespace halvane_app::detector
