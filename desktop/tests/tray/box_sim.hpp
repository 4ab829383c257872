// The box simulator on 127.0.0.1 with a port it picks itself, its request log in a file: one
// JSON line per request that reached it. Stopped with the test at the latest.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/helper_process.hpp"
#include "fake_programs.hpp"

namespace halvane::testing {

class BoxSim {
 public:
  BoxSim(const std::string& program, std::filesystem::path request_log,
         std::vector<std::string> extra = {})
      : request_log_(std::move(request_log)),
        simulator_(arguments(program, request_log_, std::move(extra)),
                   HelperProcess::Says::on_stdout) {
    const std::string prefix = "listening 127.0.0.1:";
    const auto& first_line = simulator_.first_line();
    if (!first_line || !first_line->starts_with(prefix)) {
      throw std::runtime_error("the simulator did not start: " + first_line.value_or(""));
    }
    port_ = std::stoi(first_line->substr(prefix.size()));
  }
  BoxSim(const BoxSim&) = delete;
  BoxSim& operator=(const BoxSim&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests received so far, as "METHOD path body".
  std::vector<std::string> requests() const {
    std::vector<std::string> seen;
    for (const std::string& line : recorded_lines(request_log_)) {
      const auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_discarded()) continue;
      seen.push_back(entry.value("method", "") + " " + entry.value("path", "") + " " +
                     entry.value("body", ""));
    }
    return seen;
  }

 private:
  static std::vector<std::string> arguments(const std::string& program,
                                            const std::filesystem::path& request_log,
                                            std::vector<std::string> extra) {
    std::vector<std::string> all = {program, "--listen", "127.0.0.1:0", "--request-log",
                                    request_log.string()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  std::filesystem::path request_log_;
  HelperProcess simulator_;
  int port_ = 0;
};

}  // namespace halvane::testing
