// What the simulator's two servers share: its settings, the simulated box, the faults in force
// and the request log. Everything runs on one thread, so nothing here is locked.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "box_model.hpp"
#include "fault.hpp"
#include "request_log.hpp"
#include "status_stream.hpp"

namespace halvane::box_sim {

struct SimOptions {
  boost::asio::ip::tcp::endpoint listen{boost::asio::ip::make_address_v4("127.0.0.1"), 4430};
  std::optional<boost::asio::ip::tcp::endpoint> control;
  std::optional<std::string> request_log;
  std::chrono::milliseconds reboot_duration{5000};
  StreamSettings stream;
  BoxConfig box;
  std::vector<Fault> faults;
};

struct Simulation {
  explicit Simulation(SimOptions settings)
      : options(std::move(settings)), box(options.box, Clock::now()), faults(options.faults) {}

  SimOptions options;
  BoxModel box;
  FaultTable faults;
  std::optional<RequestLog> request_log;
};

}  // namespace halvane::box_sim
