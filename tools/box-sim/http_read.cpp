/*
 * Reads one HTTP/1.1 request in two steps, the header and then the body. The split lets a client
 * that sent "Expect: 100-continue" get its interim answer before it sends the body. Errors that
 * mean the peer went away give an empty outcome, and any other read error gives a 400 or 413
 * refusal for the caller to send.
 */
#include "http_read.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace halvane::box_sim {

namespace http = boost::beast::http;

net::awaitable<ReadOutcome> read_request(Connection& connection,
                                         boost::beast::flat_buffer& buffer) {
  constexpr auto with_error = net::as_tuple(net::use_awaitable);
  http::request_parser<http::string_body> parser;
  parser.body_limit(request_body_limit);

  // A closed connection or a peer-gone error yields neither a request nor a refusal, so the caller
  // just closes. A body over request_body_limit gets 413, and every other read error gets 400.
  auto refusal_for = [&](const boost::system::error_code& error) -> ReadOutcome {
    if (!connection.is_open() || error == http::error::end_of_stream || error == net::error::eof ||
        error == net::error::connection_reset || error == net::error::operation_aborted ||
        error == http::error::partial_message) {
      return {};
    }
    return {std::nullopt, error == http::error::body_limit ? 413U : 400U};
  };

  auto [head_error, head_bytes] =
      co_await http::async_read_header(connection.stream(), buffer, parser, with_error);
  (void)head_bytes;
  if (head_error) co_return refusal_for(head_error);
  if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    // If the interim answer can't be written, the connection is given up without a refusal.
    if (!co_await connection.write("HTTP/1.1 100 Continue\r\n\r\n")) co_return ReadOutcome{};
  }
  auto [body_error, body_bytes] =
      co_await http::async_read(connection.stream(), buffer, parser, with_error);
  (void)body_bytes;
  if (body_error) co_return refusal_for(body_error);
  co_return ReadOutcome{parser.release(), 0};
}

}  // namespace halvane::box_sim
