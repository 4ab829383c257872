// Accepted connections and the listener that makes them. A connection can be closed from
// outside (reboot, shutdown) while its session writes, reads or sleeps: every wait of a session
// goes through its connection, so closing it wakes the session at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace halvane::box_sim {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class Connection {
 public:
  explicit Connection(tcp::socket socket);

  boost::beast::tcp_stream& stream() { return stream_; }
  bool is_open() const { return !closed_; }

  // Writes all of `bytes`; false when the connection failed or was closed.
  net::awaitable<bool> write(std::string_view bytes);
  // Waits; false when the connection was closed meanwhile.
  net::awaitable<bool> sleep(std::chrono::milliseconds duration);
  // Closes the socket at once (no graceful shutdown) and wakes every wait.
  void close();

 private:
  boost::beast::tcp_stream stream_;
  net::steady_timer timer_;
  bool closed_ = false;
};

// The open connections of one listener, so that they can all be closed together.
class ConnectionSet {
 public:
  // Keeps a connection in the set for as long as it lives.
  class Membership {
   public:
    Membership(ConnectionSet& set, std::uint64_t id) : set_(&set), id_(id) {}
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;
    ~Membership() { set_->members_.erase(id_); }

   private:
    ConnectionSet* set_;
    std::uint64_t id_;
  };

  [[nodiscard]] Membership add(const std::shared_ptr<Connection>& connection);
  void close_all();
  std::size_t size() const { return members_.size(); }

 private:
  std::map<std::uint64_t, std::weak_ptr<Connection>> members_;
  std::uint64_t next_id_ = 0;
};

// Accepts connections on one address and runs a session for each; can be closed and opened
// again on the same address (a reboot of the box).
class Listener {
 public:
  using Session = std::function<net::awaitable<void>(std::shared_ptr<Connection>)>;
  // Asked for each new connection before its session starts; false closes it unanswered.
  using Admit = std::function<bool()>;

  Listener(net::any_io_executor executor, Session session, Admit admit = {});

  // Binds and starts accepting; the bound address (with the port chosen for port 0).
  Result<tcp::endpoint> open(const tcp::endpoint& endpoint);
  // Stops accepting; open connections stay.
  void close();
  void close_connections() { connections_.close_all(); }
  bool is_open() const { return acceptor_ != nullptr; }
  ConnectionSet& connections() { return connections_; }

 private:
  net::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor);
  net::awaitable<void> run_session(std::shared_ptr<Connection> connection);

  net::any_io_executor executor_;
  Session session_;
  Admit admit_;
  std::shared_ptr<tcp::acceptor> acceptor_;
  ConnectionSet connections_;
};

// Completion handler for detached coroutines: an escaped exception is reported, not lost.
void report_exception(const std::exception_ptr& error);

}  // namespace halvane::box_sim
