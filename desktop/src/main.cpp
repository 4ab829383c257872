// The process entry point: everything happens in run().
#ifdef HALVANE_HAS_RUN
#include "lib/run.hpp"

int main() {
  return halvane_app::lib::run();
}
#else
#include <cstdio>

#include "logging/logging.hpp"

int main() {
  halvane_app::logging::init_logging();
  halvane_app::logging::log_start_record();
  std::fputs("Halvane Desktop: the window is not built yet.\n", stderr);
  return 0;
}
#endif
