// The box's status stream: server-sent events "status" with one status record each, at a
// steady rate, with a keep-alive comment now and then, as a fault would have them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "box_model.hpp"
#include "connection.hpp"
#include "fault.hpp"

namespace halvane::box_sim {

struct StreamSettings {
  std::chrono::milliseconds status_interval{1000};
  std::chrono::milliseconds keepalive_interval{15000};
  unsigned bootstrap_step = 20;  // added to tor_bootstrap after each event, up to 100
};

// Serves one stream until the connection closes or a fault ends it. Each stream climbs from
// tor_bootstrap 0 on its own, so every new connection sees Tor starting.
net::awaitable<void> serve_status_stream(Connection& connection, BoxModel& box,
                                         const StreamSettings& settings,
                                         const std::optional<Fault>& fault);

}  // namespace halvane::box_sim
