// The box simulator's request log (--request-log FILE), read back: one JSON object per request.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace halvane::testing {

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string body;  // as sent
  nlohmann::json headers;
};

// Every request logged so far, in order; none when the file doesn't exist yet.
std::vector<LoggedRequest> read_request_log(const std::filesystem::path& file);

}  // namespace halvane::testing
