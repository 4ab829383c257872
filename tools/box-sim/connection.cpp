/*
 * Wraps accepted TCP sockets so that a session can be cut off from outside, and runs one accept
 * loop per listener that spawns a coroutine per connection. Listener::open binds and spawns
 * accept_loop, which holds its own reference to the acceptor; each accepted socket is offered to
 * admit_ before run_session starts. run_session keeps the connection in the ConnectionSet for as
 * long as the session runs, then closes it. Connection::close sets closed_, shuts the socket and
 * cancels the timer, so a pending write or sleep completes and returns false.
 */
#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <iostream>
#include <vector>

namespace halvane::box_sim {

namespace {
// as_tuple hands back the error code instead of throwing, so each await checks the error itself.
constexpr auto with_error = net::as_tuple(net::use_awaitable);
}  // namespace

Connection::Connection(tcp::socket socket)
    : stream_(std::move(socket)), timer_(stream_.get_executor()) {
  // A failure to set no_delay is ignored: the connection still works, only pieces may be merged.
  boost::system::error_code ignored;
  // Pieces written apart are meant to arrive apart.
  stream_.socket().set_option(tcp::no_delay(true), ignored);
}

net::awaitable<bool> Connection::write(std::string_view bytes) {
  if (closed_) co_return false;
  auto [error, written] =
      co_await net::async_write(stream_, net::buffer(bytes.data(), bytes.size()), with_error);
  (void)written;
  // closed_ is checked again because close() may have run while the write was pending; a write
  // that completed still counts as failed then.
  co_return !error && !closed_;
}

net::awaitable<bool> Connection::sleep(std::chrono::milliseconds duration) {
  if (closed_) co_return false;
  timer_.expires_after(duration);
  auto [error] = co_await timer_.async_wait(with_error);
  // close() cancels the timer, so the wait finishes early with an error and this returns false.
  co_return !error && !closed_;
}

void Connection::close() {
  // A repeated close returns here, so shutdown and cancel run only once.
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  timer_.cancel();
}

ConnectionSet::Membership ConnectionSet::add(const std::shared_ptr<Connection>& connection) {
  // Ids come from a counter and are never reused, so a Membership's destructor erases only its own
  // entry; the map holds weak pointers and keeps no connection alive.
  const std::uint64_t id = next_id_++;
  members_.emplace(id, connection);
  return Membership(*this, id);
}

void ConnectionSet::close_all() {
  // Closing wakes sessions only later, on the event loop, but copy anyway: the set is theirs too.
  std::vector<std::shared_ptr<Connection>> open;
  // Entries whose connection has already been destroyed are skipped.
  for (const auto& [id, member] : members_) {
    if (auto connection = member.lock()) open.push_back(std::move(connection));
  }
  for (const auto& connection : open) connection->close();
}

Listener::Listener(net::any_io_executor executor, Session session, Admit admit)
    : executor_(std::move(executor)), session_(std::move(session)), admit_(std::move(admit)) {}

Result<tcp::endpoint> Listener::open(const tcp::endpoint& endpoint) {
  auto acceptor = std::make_shared<tcp::acceptor>(executor_);
  boost::system::error_code error;
  acceptor->open(endpoint.protocol(), error);
  // Each step runs only if the previous one succeeded; the first error's message is returned and
  // acceptor_ stays unset. reuse_address lets a reopen bind the same address again after a reboot.
  if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
  tcp::endpoint bound;
  if (!error) bound = acceptor->local_endpoint(error);
  if (error) return fail(error.message());
  acceptor_ = acceptor;
  // The loop gets the acceptor by shared pointer, so it stays valid after close() resets
  // acceptor_.
  net::co_spawn(executor_, accept_loop(std::move(acceptor)), report_exception);
  return bound;
}

void Listener::close() {
  if (!acceptor_) return;
  boost::system::error_code ignored;
  acceptor_->close(ignored);
  acceptor_.reset();
}

net::awaitable<void> Listener::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  while (acceptor->is_open()) {
    auto [error, socket] = co_await acceptor->async_accept(with_error);
    // close() aborts the pending accept; if the acceptor was closed just after an accept
    // succeeded, that socket is dropped here.
    if (error == net::error::operation_aborted || !acceptor->is_open()) co_return;
    if (error) {
      // The peer gave up before we took it, or we are out of descriptors for a moment: pause
      // briefly rather than spin on an error that may repeat.
      net::steady_timer pause(executor_, std::chrono::milliseconds(20));
      co_await pause.async_wait(with_error);
      continue;
    }
    // An empty admit_ admits every connection.
    if (admit_ && !admit_()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    net::co_spawn(executor_, run_session(std::move(connection)), report_exception);
  }
}

net::awaitable<void> Listener::run_session(std::shared_ptr<Connection> connection) {
  // The membership lives until the coroutine ends, after close() below, so close_all sees the
  // connection for the whole session.
  const auto membership = connections_.add(connection);
  co_await session_(connection);
  connection->close();
}

void report_exception(const std::exception_ptr& error) {
  // A null pointer means the coroutine finished without an exception.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << "halvane-box-sim: session failed: " << e.what() << '\n';
  }
}

}  // namespace halvane::box_sim
