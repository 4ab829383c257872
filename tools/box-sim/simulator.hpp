// Runs the simulator until SIGINT or SIGTERM: both servers on one event-loop thread.
#pragma once

#include "simulation.hpp"

namespace halvane::box_sim {

// Binds, prints the bound addresses on standard output, serves. The process's exit code: 0
// after a signal, 1 when an address can't be bound or the request log can't be opened.
int run_simulator(SimOptions options);

}  // namespace halvane::box_sim
