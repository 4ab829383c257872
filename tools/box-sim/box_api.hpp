// The box's HTTP interface, every request but the status stream: routing, checking of request
// bodies and the JSON answers, over the box model.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "box_model.hpp"
#include "request_log.hpp"

namespace halvane::box_sim {

inline constexpr std::string_view status_stream_path = "/api/status/stream";

struct ApiReply {
  unsigned status = 200;
  nlohmann::json body;
  std::string extra_headers;  // complete header lines, e.g. Allow for a 405
  bool reboot = false;        // the box goes down once this answer is out
};

// The request target without its query.
std::string_view request_path(const Request& request);

// Whether the request opens the status stream (GET on its path).
bool is_status_stream_request(const Request& request);

// The answer to any other request: 404 for an unknown path, 405 for a known path asked with
// another method, 415 or 400 for a POST whose body isn't the JSON object expected.
ApiReply answer_api_request(BoxModel& box, const Request& request, Clock::time_point now);

}  // namespace halvane::box_sim
