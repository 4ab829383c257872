// The process entry point: everything happens in run().
#ifdef HALVANE_HAS_RUN
#include "lib/run.hpp"

int main() { return halvane_app::lib::run(); }
#else
#include <cstdio>

int main() {
  std::fputs("Halvane Desktop: the window is not built yet.\n", stderr);
  return 0;
}
#endif
