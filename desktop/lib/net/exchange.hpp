// One request and its answer on one connection. The functions here run on the connection's
// strand; the HttpClient and Response hop there to call them and come back with the outcome.
#pragma once

#include <atomic>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/connection.hpp"
#include "net/http_client.hpp"

namespace halvane::net::detail {

class Pool;

using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;
using ResponseParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

struct Exchange {
  Exchange(std::shared_ptr<Connection> connection, std::weak_ptr<Pool> pool, PoolKey key,
           std::optional<Clock::time_point> deadline);

  enum class BodyState { reading, complete, failed, closed };

  // The body has been read to its end: the connection goes back to the pool when it can carry
  // another request, else it is closed.
  void complete();
  // The body can't be read any further: the connection is closed.
  void fail();
  // The caller gave up the body.
  void abort();

  const Strand strand;
  const std::weak_ptr<Pool> pool;
  const PoolKey key;
  const std::optional<Clock::time_point> deadline;

  // Everything below belongs to the strand.
  std::shared_ptr<Connection> connection;  // null once handed back or closed
  std::optional<ResponseParser> parser;
  bool reusable = false;
  BodyState state = BodyState::reading;
  std::vector<char> scratch;  // read_chunk's buffer

  // Set on the strand once the connection has been handed back or closed; read from anywhere.
  std::atomic<bool> settled{false};
};

struct SendOutcome {
  bool ok = false;
  StepError error;
  bool nothing_received = false;  // not one byte of an answer arrived
  bool request_unsent = false;    // the request could not be written
  unsigned status = 0;
  std::string reason;
  Headers headers;
};

struct ChunkOutcome {
  std::optional<std::string> data;  // nullopt at the body's end
  std::optional<StepError> error;
};

struct BodyOutcome {
  std::string data;
  std::optional<StepError> error;
  bool too_large = false;  // the body is longer than the limit; `data` holds part of it
};

// What governs an exchange until its answer's head is in.
struct HeadLimits {
  std::chrono::milliseconds connect_timeout;
  std::optional<Clock::time_point> deadline;  // the exchange's own deadline, or earlier
  std::optional<KeepAlive> keep_alive;
};

// Connects when needed, writes the request and reads the answer's head (informational
// answers skipped).
runtime::Task<SendOutcome> run_exchange(std::shared_ptr<Exchange> exchange,
                                        std::shared_ptr<const RequestMessage> message, Url url,
                                        boost::asio::ssl::context* tls, HeadLimits limits);

runtime::Task<ChunkOutcome> read_chunk(std::shared_ptr<Exchange> exchange, std::size_t max_bytes);

// The rest of the body, whole; a body longer than `max_bytes` fails the exchange once the byte
// past the limit is in, or at once when its Content-Length says so.
runtime::Task<BodyOutcome> read_rest(std::shared_ptr<Exchange> exchange, std::size_t max_bytes);

}  // namespace halvane::net::detail
