/*
 * Runs the box's HTTP sessions: serve reads requests in a loop on each accepted connection,
 * applies the fault taken for each path, and answers through write_answer, the status stream or
 * the box model. A reply flagged reboot makes begin_reboot close everything and spawn
 * come_back_after_reboot, which reopens the saved endpoint later. The stopped_ and rebooting_
 * flags let a stop call off a pending comeback and make a second reboot request do nothing.
 */
#include "api_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>

#include "answer_writer.hpp"
#include "box_api.hpp"
#include "http_read.hpp"
#include "status_stream.hpp"

namespace halvane::box_sim {

ApiServer::ApiServer(net::io_context& io, Simulation& simulation,
                     std::function<void(const std::string&)> on_fatal)
    : simulation_(simulation),
      on_fatal_(std::move(on_fatal)),
      listener_(
          io.get_executor(),
          [this](std::shared_ptr<Connection> connection) { return serve(std::move(connection)); },
          [this] { return !simulation_.faults.take_connection_refusal(); }),
      reboot_timer_(io) {}

Result<tcp::endpoint> ApiServer::start(const tcp::endpoint& endpoint) {
  auto bound = listener_.open(endpoint);
  // Kept so that the reopen after a reboot uses the endpoint that open returned.
  if (bound) endpoint_ = *bound;
  return bound;
}

void ApiServer::stop() {
  // Set before the cancel, so come_back_after_reboot sees it and does not reopen.
  stopped_ = true;
  reboot_timer_.cancel();
  listener_.close();
  listener_.close_connections();
}

net::awaitable<void> ApiServer::serve(std::shared_ptr<Connection> connection) {
  // Lives across the loop so that bytes read past one request stay for the next on a keep-alive
  // connection.
  boost::beast::flat_buffer buffer;
  for (;;) {
    ReadOutcome read = co_await read_request(*connection, buffer);
    if (!read.request) {
      // A failed read with a refusal status gets one error answer without keep-alive; any other
      // failure just ends the session.
      if (read.refusal != 0) {
        ApiReply refusal{
            read.refusal,
            {{"ok", false},
             {"error", read.refusal == 413 ? "request body too large" : "malformed request"}},
            {},
            false};
        co_await write_answer(*connection, refusal, std::nullopt, false);
      }
      co_return;
    }
    const Request& request = *read.request;
    const auto fault = simulation_.faults.take(request_path(request));
    if (simulation_.request_log) {
      simulation_.request_log->record(
          request, fault ? std::optional(fault_mode_name(fault->mode)) : std::nullopt);
    }
    // The delay comes before every other effect of the fault; a failed sleep ends the session.
    if (fault && fault->delay.count() > 0 && !co_await connection->sleep(fault->delay)) co_return;
    // refuse drops the connection with no answer at all.
    if (fault && fault->mode == FaultMode::refuse) co_return;

    const bool keep_alive = request.keep_alive();
    if (fault && fault->mode == FaultMode::unavailable) {
      // The box is not able to act: nothing happens, an error status comes back.
      const ApiReply refusal = unavailable_reply(*fault);
      if (!co_await write_answer(*connection, refusal, std::nullopt, keep_alive)) co_return;
      continue;
    }
    if (is_status_stream_request(request)) {
      ++open_streams_;
      co_await serve_status_stream(*connection, simulation_.box, simulation_.options.stream, fault);
      --open_streams_;
      co_return;
    }
    const ApiReply reply = answer_api_request(simulation_.box, request, Clock::now());
    const bool go_on = co_await write_answer(*connection, reply, fault, keep_alive);
    // The reboot starts once the answer is written, whether or not the write succeeded; the
    // session ends because begin_reboot drops every connection.
    if (reply.reboot) {
      begin_reboot();
      co_return;
    }
    if (!go_on) co_return;
  }
}

void ApiServer::begin_reboot() {
  // Ignored during a reboot or after stop, so two reboot requests don't stack.
  if (rebooting_ || stopped_) return;
  rebooting_ = true;
  simulation_.box.reboot_started(Clock::now());
  // Like a box that goes down: streams end, connections drop, new ones are refused.
  listener_.close();
  listener_.close_connections();
  net::co_spawn(reboot_timer_.get_executor(), come_back_after_reboot(), report_exception);
}

net::awaitable<void> ApiServer::come_back_after_reboot() {
  reboot_timer_.expires_after(simulation_.options.reboot_duration);
  auto [error] = co_await reboot_timer_.async_wait(net::as_tuple(net::use_awaitable));
  if (error || stopped_) co_return;
  simulation_.box.reboot_finished(Clock::now());
  auto reopened = listener_.open(endpoint_);
  rebooting_ = false;
  // A failed reopen is reported through on_fatal_; rebooting_ is already false by then.
  if (!reopened)
    on_fatal_("cannot listen again on the box's address after the reboot: " + reopened.error());
}

}  // namespace halvane::box_sim
