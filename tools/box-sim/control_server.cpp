/*
 * Serves the control port: each connection reads requests in a loop, answer() maps the path to a
 * status and a JSON body built from the simulation and the API server, and serve() writes the head
 * and compact body. The connection stays open only while requests ask for keep-alive. The listener
 * has no admit function, so control connections are never refused.
 */
#include "control_server.hpp"

#include "http_read.hpp"
#include "wire.hpp"

namespace halvane::box_sim {

namespace http = boost::beast::http;
using nlohmann::json;

ControlServer::ControlServer(net::io_context& io, Simulation& simulation, const ApiServer& api)
    : simulation_(simulation),
      api_(api),
      listener_(io.get_executor(), [this](std::shared_ptr<Connection> connection) {
        return serve(std::move(connection));
      }) {}

Result<tcp::endpoint> ControlServer::start(const tcp::endpoint& endpoint) {
  return listener_.open(endpoint);
}

void ControlServer::stop() {
  listener_.close();
  // Accepting stops first, so no new connection arrives while the open ones are being closed.
  listener_.close_connections();
}

ControlServer::Answer ControlServer::answer(const Request& request) {
  const std::string_view target = request.target();
  // The query string is dropped, so "/state?x=1" matches "/state"; without a '?' find gives npos
  // and the whole target is kept.
  const auto path = target.substr(0, target.find('?'));
  // One instant for the whole request, so the snapshot settles the box's timed steps at a single
  // time.
  const auto now = Clock::now();
  const auto method_is = [&](http::verb verb) { return request.method() == verb; };

  if (path == "/state") {
    if (!method_is(http::verb::get)) return {405, {{"ok", false}, {"error", "use GET"}}};
    return {200,
            {{"box", simulation_.box.snapshot(now)},
             {"faults", simulation_.faults.to_json()},
             {"open_streams", api_.open_streams()},
             {"rebooting", api_.rebooting()}}};
  }
  if (path == "/fault") {
    if (!method_is(http::verb::post)) return {405, {{"ok", false}, {"error", "use POST"}}};
    // Parsing without exceptions turns malformed JSON into a discarded value instead of throwing.
    const json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) return {400, {{"ok", false}, {"error", "body is not JSON"}}};
    // One bad fault rejects the whole body and leaves the faults in force unchanged.
    auto faults = parse_fault_list(body);
    if (!faults) return {400, {{"ok", false}, {"error", faults.error()}}};
    simulation_.faults.replace(std::move(*faults));
    return {200, {{"ok", true}, {"faults", simulation_.faults.to_json()}}};
  }
  if (path == "/reset") {
    if (!method_is(http::verb::post)) return {405, {{"ok", false}, {"error", "use POST"}}};
    simulation_.box.reset(now);
    simulation_.faults.replace({});
    return {200, {{"ok", true}}};
  }
  return {404, {{"ok", false}, {"error", "not found"}, {"path", std::string(path)}}};
}

net::awaitable<void> ControlServer::serve(std::shared_ptr<Connection> connection) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    ReadOutcome read = co_await read_request(*connection, buffer);
    // No request means the read failed or the peer closed; run_session then closes the connection.
    if (!read.request) co_return;
    const Answer result = answer(*read.request);
    ResponseHead head;
    head.status = result.status;
    head.keep_alive = read.request->keep_alive();
    // The replace handler turns invalid UTF-8 (say, in an echoed path) into U+FFFD instead of
    // throwing during dump.
    const std::string body = result.body.dump(-1, ' ', false, json::error_handler_t::replace);
    head.content_length = body.size();
    const std::string answer = format_head(head) + body;
    // A failed write or a request without keep-alive ends the session.
    if (!co_await connection->write(answer) || !head.keep_alive) co_return;
  }
}

}  // namespace halvane::box_sim
