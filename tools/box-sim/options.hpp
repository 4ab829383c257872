// The simulator's command line.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "simulation.hpp"

namespace halvane::box_sim {

struct CommandLine {
  bool show_help = false;
  SimOptions options;
};

Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments);

// "ADDR:PORT" with a numeric IPv4 address or a bracketed IPv6 one ("[::1]:4430").
Result<boost::asio::ip::tcp::endpoint> parse_endpoint(std::string_view text);
std::string format_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

std::string help_text();

}  // namespace halvane::box_sim
