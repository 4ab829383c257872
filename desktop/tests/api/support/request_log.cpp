/*
 * Reads the simulator's log line by line into LoggedRequest values in file order, where each
 * non-empty line is one JSON object.
 */
#include "request_log.hpp"

#include <fstream>

namespace halvane::testing {

std::vector<LoggedRequest> read_request_log(const std::filesystem::path& file) {
  std::vector<LoggedRequest> requests;
  // A file that can't be opened yields no lines, so the result is empty.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // A malformed line, or one missing any of the four keys, throws from parse or at instead of
    // being skipped.
    const auto entry = nlohmann::json::parse(line);
    requests.push_back(LoggedRequest{entry.at("method").get<std::string>(),
                                     entry.at("path").get<std::string>(),
                                     entry.at("body").get<std::string>(), entry.at("headers")});
  }
  return requests;
}

}  // namespace halvane::testing
