// The events that the back end sends to every page, by name. Payloads: "status-updated" carries
// the BoxStatus object (as box_status_reply writes it); the four others carry null.
#pragma once

#include <string_view>

namespace halvane_app::commands::events {

inline constexpr std::string_view kStatusUpdated = "status-updated";
inline constexpr std::string_view kBoxConnected = "box-connected";
inline constexpr std::string_view kBoxDisconnected = "box-disconnected";
inline constexpr std::string_view kTorBootstrapComplete = "tor-bootstrap-complete";
inline constexpr std::string_view kNavigateSettings = "navigate-settings";

// The payload of the events that carry none, as JSON text.
inline constexpr std::string_view kNoPayload = "null";

}  // namespace halvane_app::commands::events
