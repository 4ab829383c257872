// halvane-box-sim: the box simulator. See --help.
#include <iostream>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "simulator.hpp"

int main(int argc, char** argv) {
  using namespace halvane::box_sim;
  // argv[0] is the program name and is skipped. A command-line error exits with 2, apart from the
  // simulator's own 0 and 1, and --help is honoured only when the whole line parses.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto line = parse_command_line(arguments);
  if (!line) {
    std::cerr << "halvane-box-sim: " << line.error() << '\n';
    return 2;
  }
  if (line->show_help) {
    std::cout << help_text();
    return 0;
  }
  return run_simulator(std::move(line->options));
}
