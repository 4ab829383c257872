// The simulator's control port, for tests: read the simulated state, set the faults in force,
// reset everything to how the simulator started. Never faulted, never logged, never rebooted.
//   GET  /state   the box's state, the faults, open streams, whether it is rebooting
//   POST /fault   body: one fault object or an array of them; replaces the faults in force
//                 ([] clears them)
//   POST /reset   the box back to its start state, no faults
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "api_server.hpp"
#include "connection.hpp"
#include "simulation.hpp"

namespace halvane::box_sim {

class ControlServer {
 public:
  ControlServer(net::io_context& io, Simulation& simulation, const ApiServer& api);

  Result<tcp::endpoint> start(const tcp::endpoint& endpoint);
  void stop();

 private:
  net::awaitable<void> serve(std::shared_ptr<Connection> connection);
  struct Answer {
    unsigned status;
    nlohmann::json body;
  };
  Answer answer(const Request& request);

  Simulation& simulation_;
  const ApiServer& api_;
  Listener listener_;
};

}  // namespace halvane::box_sim
