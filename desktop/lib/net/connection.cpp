/*
 * Opens and keeps one client connection to a server. connect looks the host up (racing the look-up
 * against a timer), connects the TCP socket under the stream's expiry, turns off Nagle's delay
 * and, for TLS, sets the expected name and peer verification before the handshake. stream_ stays
 * empty until connect emplaces a fresh plain or TLS stream, so tcp(), set_deadline and
 * set_keep_alive need connect to have run, while is_open and close check for it. buffer_ holds
 * bytes read past one message, which looks_reusable counts against reuse. keep_alive_on_ tracks
 * the options set on the current socket and is reset for each new one.
 */
#include "net/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <vector>

namespace halvane::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// A time-out or an abort sets its flag. The cause is the step followed by "timed out" for a
// time-out, else the error's own message: step "connect" with beast's timeout gives "connect:
// timed out" and timeout true.
StepError step_error(std::string_view step, const boost::system::error_code& ec) {
  StepError error;
  error.timeout = ec == beast::error::timeout;
  error.cancelled = ec == asio::error::operation_aborted;
  error.cause = std::string(step) + ": " + (error.timeout ? "timed out" : ec.message());
  return error;
}

// The constructor argument caps the buffer at 128 KiB, so a read that would grow it past that
// fails.
Connection::Connection(Strand strand)
    : strand_(std::move(strand)),
      buffer_(std::size_t{128} * 1024) {  // header limit plus room to read
  // Reads take as much as the buffer has room for: without room made up front they would be a
  // few hundred bytes each, and a long body would cost a system call every few hundred bytes.
  buffer_.reserve(std::size_t{64} * 1024);
}

// has_value comes first because tcp() dereferences stream_.
bool Connection::is_open() {
  return stream_.has_value() && tcp().socket().is_open();
}

// get_lowest_layer reaches the tcp_stream beneath the SSL layer for TLS, or returns the plain
// stream itself.
PlainStream& Connection::tcp() {
  return std::visit([](auto& stream) -> PlainStream& { return beast::get_lowest_layer(stream); },
                    *stream_);
}

// The expiry applies to operations started after this call, not to one already pending.
void Connection::set_deadline(std::optional<Clock::time_point> deadline) {
  if (deadline) {
    tcp().expires_at(*deadline);
  } else {
    tcp().expires_never();
  }
}

// setsockopt results are ignored, which makes every option best effort.
void Connection::set_keep_alive(const std::optional<KeepAlive>& keep_alive) {
  const int fd = tcp().socket().native_handle();
  auto set = [fd](int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
  };
  if (!keep_alive) {
    if (!keep_alive_on_) return;  // as sockets start: nothing to undo
    set(SOL_SOCKET, SO_KEEPALIVE, 0);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, 0);
    keep_alive_on_ = false;
    return;
  }
  // Spans are clamped to at least one second and probes to at least one, so zero or negative
  // timings still produce a positive option value.
  const auto seconds = [](std::chrono::seconds span) {
    return static_cast<int>(std::max<std::chrono::seconds::rep>(span.count(), 1));
  };
  // With idle 60 s, interval 10 s and 3 probes, TCP_USER_TIMEOUT becomes 60 + 10 × 3 = 90 s, set
  // as 90000 ms.
  const int probes = std::max(keep_alive->probes, 1);
  set(IPPROTO_TCP, TCP_KEEPIDLE, seconds(keep_alive->idle));
  set(IPPROTO_TCP, TCP_KEEPINTVL, seconds(keep_alive->interval));
  set(IPPROTO_TCP, TCP_KEEPCNT, probes);
  // Without it, data the peer never acknowledges is sent again for a quarter of an hour, and
  // keep-alive only starts once nothing is outstanding.
  const auto span = keep_alive->idle + keep_alive->interval * probes;
  set(IPPROTO_TCP, TCP_USER_TIMEOUT,
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
  set(SOL_SOCKET, SO_KEEPALIVE, 1);
  keep_alive_on_ = true;
}

// Leftover buffered bytes mean the peer sent something unasked, so the connection isn't reused.
bool Connection::looks_reusable() {
  if (!is_open() || buffer_.size() != 0) return false;
  if (auto* tls = std::get_if<TlsStream>(&*stream_)) {
    // Decrypted bytes already inside OpenSSL would not show up in a peek at the socket.
    if (SSL_pending(tls->native_handle()) > 0) return false;
  }
  char byte = 0;
  // A non-blocking peek returns 0 when the peer closed and a positive count when data arrived.
  // Only "would block" means the connection is idle and open; any other error counts against
  // reuse.
  const auto received = ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void Connection::close() {
  if (stream_) tcp().close();
}

runtime::Task<Result<void, StepError>> Connection::connect(const Url& url, asio::ssl::context* tls,
                                                           Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  // as_tuple makes each await yield its error code in a tuple instead of throwing.
  const auto token = asio::as_tuple(asio::use_awaitable);

  std::vector<tcp::endpoint> endpoints;
  if (url.host_is_ip) {
    endpoints.emplace_back(asio::ip::make_address(url.host), url.port);
  } else {
    // Name look-ups can't be cut short, so wait for one no longer than the deadline.
    tcp::resolver resolver(strand_);
    asio::steady_timer timer(strand_, deadline);
    // The || operator waits for the first of the two to finish and cancels the other. Index 1
    // means the timer finished first: an aborted wait is reported as cancelled, a completed one as
    // a time-out.
    auto outcome = co_await (resolver.async_resolve(url.host, std::to_string(url.port), token) ||
                             timer.async_wait(token));
    if (outcome.index() == 1) {
      const auto [ec] = std::get<1>(outcome);
      if (ec == asio::error::operation_aborted) co_return fail(step_error("resolve", ec));
      co_return fail(StepError{"resolve " + url.host + ": timed out", true});
    }
    const auto& [ec, results] = std::get<0>(outcome);
    if (ec) co_return fail(step_error("resolve " + url.host, ec));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  // A new socket carries none of the earlier keep-alive options.
  keep_alive_on_ = false;  // a new socket
  if (tls) {
    // emplace destroys any previous stream before building the new one on the same strand.
    stream_.emplace(std::in_place_type<TlsStream>, strand_, *tls);
  } else {
    stream_.emplace(std::in_place_type<PlainStream>, strand_);
  }
  tcp().expires_at(deadline);
  {
    // The endpoint range is tried in order until one connects.
    const auto [ec, endpoint] = co_await tcp().async_connect(endpoints, token);
    if (ec) co_return fail(step_error("connect", ec));
  }
  boost::system::error_code ignored;
  tcp().socket().set_option(tcp::no_delay(true), ignored);

  if (auto* stream = std::get_if<TlsStream>(&*stream_)) {
    SSL* ssl = stream->native_handle();
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    // A wildcard must then stand for a whole label, so a certificate name like "f*.example.com"
    // matches nothing.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An IP host is checked against the certificate's IP addresses and gets no SNI. A name is sent
    // as SNI and checked as a host name. A failing setter ends the step before any handshake.
    const bool configured =
        url.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(parameters, url.host.c_str()) == 1
                       : SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1 &&
                             X509_VERIFY_PARAM_set1_host(parameters, url.host.c_str(), 0) == 1;
    if (!configured) co_return fail(StepError{"tls: cannot set the expected host name"});
    // With a null callback, OpenSSL's own verdict decides, and a chain or name that doesn't verify
    // fails the handshake.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    const auto [ec] = co_await stream->async_handshake(asio::ssl::stream_base::client, token);
    if (ec) {
      StepError error = step_error("tls handshake", ec);
      // The verification result names the certificate problem that the handshake error alone
      // doesn't, and is appended in parentheses.
      const long verdict = SSL_get_verify_result(ssl);
      if (verdict != X509_V_OK) {
        error.cause += std::string(" (") + X509_verify_cert_error_string(verdict) + ")";
      }
      co_return fail(std::move(error));
    }
  }
  tcp().expires_never();
  co_return Result<void, StepError>{};
}

}  // namespace halvane::net::detail
