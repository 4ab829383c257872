/*
 * Runs one request and answer over a connection. run_exchange connects when needed, writes the
 * request, reads heads past any 1xx answers and reports status and headers; read_chunk and
 * read_rest then pull the body through the same parser. The Exchange leaves reading exactly once,
 * through complete, fail or abort, and repeated calls do nothing. After that, the body readers
 * only report why nothing more can be read. complete gives the connection back to the pool only
 * when the answer allowed reuse and no extra bytes are buffered; every other ending closes it.
 * Body bytes go straight into the caller's memory by pointing the parser body's data and size at
 * it.
 */
#include "net/exchange.hpp"

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>

#include "net/pool.hpp"

namespace halvane::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t header_limit = std::size_t{64} * 1024;
constexpr std::size_t body_read_size = std::size_t{64} * 1024;

// skip makes the parser expect no body after a HEAD answer, even when the head carries a
// Content-Length.
void configure(ResponseParser& parser, bool head_request) {
  parser.header_limit(header_limit);
  // Event streams never end: a body read whole is bounded by read_rest, one read in chunks by
  // its reader.
  parser.body_limit(boost::none);
  if (head_request) parser.skip(true);
}

// Marked cancelled, not a time-out: the body's reader gave it up.
StepError closed_error() {
  return StepError{"the response was closed", false, true};
}

}  // namespace

Exchange::Exchange(std::shared_ptr<Connection> connection_, std::weak_ptr<Pool> pool_, PoolKey key_,
                   std::optional<Clock::time_point> deadline_)
    : strand(connection_->strand()),
      pool(std::move(pool_)),
      key(std::move(key_)),
      deadline(deadline_),
      connection(std::move(connection_)) {}

// Moving the connection out means the exchange no longer holds it, whichever branch follows. Bytes
// left in the buffer would be read as the start of the next answer, so such a connection is
// closed. The expiry is cleared before the connection is parked.
void Exchange::complete() {
  if (state != BodyState::reading) return;
  state = BodyState::complete;
  settled = true;
  auto finished = std::move(connection);
  if (!finished) return;
  if (reusable && finished->buffer().size() == 0) {
    if (auto owner = pool.lock()) {
      finished->set_deadline(std::nullopt);
      owner->give_back(key, std::move(finished));
      return;
    }
  }
  finished->close();
}

// Closing ends any pending read with operation_aborted.
void Exchange::fail() {
  if (state != BodyState::reading) return;
  state = BodyState::failed;
  if (connection) connection->close();
  connection.reset();
  settled = true;
}

// read_into_body checks for this closed state after its await, so an abort during a read is
// reported as closed rather than as the aborted operation.
void Exchange::abort() {
  if (state != BodyState::reading) return;
  state = BodyState::closed;
  if (connection) connection->close();
  connection.reset();
  settled = true;
}

runtime::Task<SendOutcome> run_exchange(std::shared_ptr<Exchange> exchange,
                                        std::shared_ptr<const RequestMessage> message, Url url,
                                        asio::ssl::context* tls, HeadLimits limits) {
  // This stays true until a head arrives or a failed read shows some bytes came in.
  SendOutcome outcome;
  outcome.nothing_received = true;
  // Keeps the connection alive across the suspensions below even if the exchange lets go.
  const std::shared_ptr<Connection> connection = exchange->connection;
  try {
    if (!connection->is_open()) {
      // The earlier of the connect time-out and the overall deadline wins: a 10 s connect time-out
      // with the deadline 3 s away gives 3 s.
      auto connect_deadline = Clock::now() + limits.connect_timeout;
      if (limits.deadline) connect_deadline = std::min(connect_deadline, *limits.deadline);
      auto connected = co_await connection->connect(url, tls, connect_deadline);
      if (!connected) {
        outcome.error = connected.error();
        outcome.request_unsent = true;
        exchange->fail();
        co_return outcome;
      }
    }
    // Applied on every exchange, so a reused connection gets this request's settings too.
    connection->set_keep_alive(limits.keep_alive);
    connection->set_deadline(limits.deadline);

    boost::system::error_code ec;
    co_await connection->with_stream([&](auto& stream) {
      return http::async_write(stream, *message, asio::redirect_error(asio::use_awaitable, ec));
    });
    if (ec) {
      outcome.error = step_error("write request", ec);
      outcome.request_unsent = true;
      exchange->fail();
      co_return outcome;
    }

    const bool head_request = message->method() == http::verb::head;
    for (;;) {
      // Each 1xx answer is a whole message, so every head needs a fresh parser.
      exchange->parser.emplace();
      configure(*exchange->parser, head_request);
      co_await connection->with_stream([&](auto& stream) {
        return http::async_read_header(stream, connection->buffer(), *exchange->parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      });
      if (ec) {
        outcome.error = step_error("read answer head", ec);
        // A reused connection that the server had closed ends here with no byte seen and an empty
        // buffer, which counts as nothing received.
        outcome.nothing_received =
            !exchange->parser->got_some() && connection->buffer().size() == 0;
        exchange->fail();
        co_return outcome;
      }
      outcome.nothing_received = false;
      const unsigned status = exchange->parser->get().result_int();
      if (status < 100) {
        outcome.error =
            StepError{"read answer head: invalid status code " + std::to_string(status)};
        exchange->fail();
        co_return outcome;
      }
      // 1xx answers precede the real one, except a protocol switch, which ends HTTP here.
      if (status >= 200 || status == 101) break;
    }
    // From here on, the exchange's body deadline replaces the head's.
    connection->set_deadline(exchange->deadline);

    const auto& head = exchange->parser->get();
    outcome.status = head.result_int();
    outcome.reason = std::string(head.reason());
    for (const auto& field : head) {
      outcome.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Reuse needs keep-alive on both sides, a body not delimited by the connection's end, and no
    // protocol switch.
    exchange->reusable = head.keep_alive() && message->keep_alive() &&
                         !exchange->parser->need_eof() && outcome.status != 101;
    // Answers with no body to read, such as HEAD answers or a Content-Length of 0, finish here and
    // return the connection before any body read.
    if (exchange->parser->is_done()) exchange->complete();
    outcome.ok = true;
  } catch (const std::exception& error) {
    outcome.error = StepError{error.what()};
    exchange->fail();
  }
  co_return outcome;
}

namespace {

// Why a body that is no longer being read can't give more; nothing when it is being read or has
// ended.
std::optional<StepError> unreadable(Exchange::BodyState state) {
  // A complete body yields no error, so later reads just return no data.
  switch (state) {
    case Exchange::BodyState::closed:
      return closed_error();
    case Exchange::BodyState::failed:
      return StepError{"the body could not be read before"};
    case Exchange::BodyState::complete:
    case Exchange::BodyState::reading:
      break;
  }
  return std::nullopt;
}

// One read into the room the parser's body has been given: some of it, or all until the room is
// full or the body ends. An error fails the exchange, unless the caller closed it meanwhile.
runtime::Task<std::optional<StepError>> read_into_body(std::shared_ptr<Exchange> exchange,
                                                       bool fill_room) {
  // This copy keeps the connection alive through the await even if abort or fail resets
  // exchange->connection.
  const std::shared_ptr<Connection> connection = exchange->connection;
  ResponseParser& parser = *exchange->parser;
  boost::system::error_code ec;
  try {
    connection->set_deadline(exchange->deadline);
    co_await connection->with_stream([&](auto& stream) {
      auto completion = asio::redirect_error(asio::use_awaitable, ec);
      // async_read keeps going until the room is full (need_buffer) or the message ends;
      // async_read_some returns after the first bytes.
      if (fill_room) return http::async_read(stream, connection->buffer(), parser, completion);
      return http::async_read_some(stream, connection->buffer(), parser, completion);
    });
  } catch (const std::exception& error) {
    exchange->fail();
    co_return StepError{error.what()};
  }
  if (exchange->state == Exchange::BodyState::closed) co_return closed_error();
  // need_buffer only means the given room is full, not that the read failed.
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    exchange->fail();
    co_return step_error("read body", ec);
  }
  co_return std::nullopt;
}

}  // namespace

runtime::Task<ChunkOutcome> read_chunk(std::shared_ptr<Exchange> exchange, std::size_t max_bytes) {
  ChunkOutcome outcome;
  if (exchange->state != Exchange::BodyState::reading) {
    outcome.error = unreadable(exchange->state);
    co_return outcome;
  }
  ResponseParser& parser = *exchange->parser;
  // Each call delivers at most max_bytes, from this reused scratch space.
  exchange->scratch.resize(max_bytes);
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = exchange->scratch.data();
    body.size = exchange->scratch.size();
    body.more = true;
    std::optional<StepError> error = co_await read_into_body(exchange, false);
    if (error) {
      outcome.error = std::move(error);
      co_return outcome;
    }
    // The parser shrinks body.size by what it wrote: 8192 bytes of room with 5000 left means 3192
    // received.
    const std::size_t received = exchange->scratch.size() - body.size;
    // A read that only consumed framing, such as chunk sizes, gives zero bytes and loops again.
    if (received > 0) {
      outcome.data.emplace(exchange->scratch.data(), received);
      if (parser.is_done()) exchange->complete();
      co_return outcome;
    }
  }
  // The parser finished without delivering a further byte.
  exchange->complete();
  co_return outcome;
}

runtime::Task<BodyOutcome> read_rest(std::shared_ptr<Exchange> exchange, std::size_t max_bytes) {
  BodyOutcome outcome;
  if (exchange->state != Exchange::BodyState::reading) {
    outcome.error = unreadable(exchange->state);
    co_return outcome;
  }
  ResponseParser& parser = *exchange->parser;
  auto too_large = [&] {
    outcome.too_large = true;
    outcome.error = StepError{"read body: longer than " + std::to_string(max_bytes) + " bytes"};
    exchange->fail();
  };
  // An announced length past the limit fails before any body byte is read.
  if (const auto announced = parser.content_length_remaining();
      announced && *announced > max_bytes) {
    too_large();
    co_return outcome;
  }
  while (!parser.is_done()) {
    const std::size_t filled = outcome.data.size();
    // Room for what the Content-Length says is left, else for as much again as read so far:
    // never far more than the body needs, as untouched room costs too. One byte past the limit
    // is room enough to tell that a body is too long.
    std::size_t room = std::clamp<std::size_t>(filled, 4096, body_read_size);
    if (const auto left = parser.content_length_remaining()) {
      room = static_cast<std::size_t>(std::min<std::uint64_t>(*left, body_read_size));
    }
    // With max_bytes 10000 and 9000 read, room 4096 shrinks to 1001; filling it gives 10001 bytes,
    // which is over the limit.
    if (max_bytes - filled < room) room = max_bytes - filled + 1;
    outcome.data.resize(filled + room);
    auto& body = parser.get().body();
    body.data = outcome.data.data() + filled;
    body.size = room;
    body.more = true;
    std::optional<StepError> error = co_await read_into_body(exchange, true);
    // Trimmed to what actually arrived before the error check, so a failed read keeps the bytes
    // received so far.
    outcome.data.resize(filled + (room - body.size));
    if (error) {
      outcome.error = std::move(error);
      co_return outcome;
    }
    if (outcome.data.size() > max_bytes) {
      too_large();
      co_return outcome;
    }
  }
  exchange->complete();
  co_return outcome;
}

}  // namespace halvane::net::detail
