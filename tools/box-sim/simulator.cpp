/*
 * Puts the simulation and its two servers on one single-threaded io_context and runs it until a
 * signal or a fatal API-server error. One shared shut_down stops both servers and cancels the
 * signal wait. Once nothing is left pending, io.run returns.
 */
#include "simulator.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <functional>
#include <iostream>

#include "api_server.hpp"
#include "control_server.hpp"
#include "options.hpp"

namespace halvane::box_sim {

int run_simulator(SimOptions options) {
  // The concurrency hint 1 tells Asio that only one thread runs the loop, matching Simulation's
  // unlocked state.
  net::io_context io(1);
  Simulation simulation(std::move(options));
  if (simulation.options.request_log) {
    auto log = RequestLog::open(*simulation.options.request_log);
    if (!log) {
      std::cerr << "halvane-box-sim: " << log.error() << '\n';
      return 1;
    }
    simulation.request_log.emplace(std::move(*log));
  }

  int exit_code = 0;
  // Declared before the API server's error callback captures it by reference, and assigned later,
  // because its body needs api, control and signals, which are built after it.
  std::function<void()> shut_down;
  ApiServer api(io, simulation, [&](const std::string& why) {
    std::cerr << "halvane-box-sim: " << why << '\n';
    exit_code = 1;
    shut_down();
  });
  ControlServer control(io, simulation, api);
  net::signal_set signals(io, SIGINT, SIGTERM);
  shut_down = [&] {
    api.stop();
    control.stop();
    boost::system::error_code ignored;
    signals.cancel(ignored);
  };
  // Every session ends once its connection is closed, so the loop runs dry by itself.
  auto fail_start = [&](const std::string& why) {
    std::cerr << "halvane-box-sim: " << why << '\n';
    shut_down();
    // Running the loop after a failed start lets what is already under way end, such as the API
    // server after the control port fails to bind.
    io.run();
    return 1;
  };

  auto bound = api.start(simulation.options.listen);
  if (!bound) {
    return fail_start("cannot listen on " + format_endpoint(simulation.options.listen) + ": " +
                      bound.error());
  }
  std::cout << "listening " << format_endpoint(*bound) << std::endl;
  if (simulation.options.control) {
    auto control_bound = control.start(*simulation.options.control);
    if (!control_bound) {
      return fail_start("cannot listen on " + format_endpoint(*simulation.options.control) + ": " +
                        control_bound.error());
    }
    std::cout << "control " << format_endpoint(*control_bound) << std::endl;
  }

  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (!error) shut_down();
  });
  io.run();
  return exit_code;
}

}  // namespace halvane::box_sim
