// The box's HTTP interface on its own address: keep-alive sessions, the status stream, faults,
// the request log, and the reboot that closes the listener for a while.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "connection.hpp"
#include "simulation.hpp"

namespace halvane::box_sim {

class ApiServer {
 public:
  // `on_fatal` is told when the box cannot come back from a reboot (its address was taken).
  ApiServer(net::io_context& io, Simulation& simulation,
            std::function<void(const std::string&)> on_fatal);

  Result<tcp::endpoint> start(const tcp::endpoint& endpoint);
  // Closes the listener and every connection; a reboot under way is called off.
  void stop();

  bool rebooting() const { return rebooting_; }
  std::size_t open_streams() const { return open_streams_; }

 private:
  net::awaitable<void> serve(std::shared_ptr<Connection> connection);
  void begin_reboot();
  net::awaitable<void> come_back_after_reboot();

  Simulation& simulation_;
  std::function<void(const std::string&)> on_fatal_;
  Listener listener_;
  net::steady_timer reboot_timer_;
  tcp::endpoint endpoint_;
  bool rebooting_ = false;
  bool stopped_ = false;
  std::size_t open_streams_ = 0;
};

}  // namespace halvane::box_sim
