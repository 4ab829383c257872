// Reading one request from a keep-alive connection, shared by both servers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>

#include "connection.hpp"
#include "request_log.hpp"

namespace halvane::box_sim {

// Request bodies above this are refused with 413; nothing the box takes comes near it.
inline constexpr std::size_t request_body_limit = std::size_t{1} << 20;

struct ReadOutcome {
  std::optional<Request> request;  // none: the connection is done
  unsigned refusal = 0;            // 400 or 413 to answer before closing; 0: just close
};

// Reads the next request, answering "Expect: 100-continue" on the way.
net::awaitable<ReadOutcome> read_request(Connection& connection, boost::beast::flat_buffer& buffer);

}  // namespace halvane::box_sim
