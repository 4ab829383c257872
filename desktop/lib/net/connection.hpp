// One connection to a server, plain or TLS, with the bytes read past the last message. All of
// its work runs on its own strand, and so do the stream's time-out timers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "runtime/runtime.hpp"

namespace halvane::net::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using Clock = std::chrono::steady_clock;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Where a connection goes: connections are pooled and reused per key.
struct PoolKey {
  bool https = false;
  std::string host;
  std::uint16_t port = 0;
  bool operator<(const PoolKey& other) const {
    return std::tie(https, host, port) < std::tie(other.https, other.host, other.port);
  }
};

// Why one step of a request failed, in words for debug logs.
struct StepError {
  std::string cause;
  bool timeout = false;
  bool cancelled = false;
};

StepError step_error(std::string_view step, const boost::system::error_code& ec);

class Connection {
 public:
  explicit Connection(Strand strand);

  const Strand& strand() const { return strand_; }
  bool is_open();
  boost::beast::flat_buffer& buffer() { return buffer_; }

  // Looks the host up, connects and, with `tls`, does the TLS handshake with host-name
  // verification, all before `deadline`. Runs on the strand.
  runtime::Task<Result<void, StepError>> connect(const Url& url, boost::asio::ssl::context* tls,
                                                 Clock::time_point deadline);

  // Applies `deadline` (none: no limit) to the stream's coming operations.
  void set_deadline(std::optional<Clock::time_point> deadline);

  // Switches TCP keep-alive on with these timings, or off (none). Best effort: a socket that
  // refuses an option keeps working without it.
  void set_keep_alive(const std::optional<KeepAlive>& keep_alive);

  // Runs `operation(stream)` on whichever stream the connection has.
  template <class Operation>
  decltype(auto) with_stream(Operation&& operation) {
    return std::visit(std::forward<Operation>(operation), *stream_);
  }

  // For an idle connection: whether the peer has neither closed it nor sent anything since
  // the last answer. Only ever called while no operation is pending.
  bool looks_reusable();

  // Closes the socket; pending operations end with operation_aborted.
  void close();

  Clock::time_point idle_since{};

 private:
  PlainStream& tcp();

  Strand strand_;
  std::optional<std::variant<PlainStream, TlsStream>> stream_;
  boost::beast::flat_buffer buffer_;
  bool keep_alive_on_ = false;
};

}  // namespace halvane::net::detail
