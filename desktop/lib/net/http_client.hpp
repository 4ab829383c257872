// An asynchronous HTTP/1.1 client over Boost.Beast, built once and shared by handle.
//
//   auto client = HttpClient::build({});                       // Result<shared_ptr, text>
//   auto response = co_await (*client)->send({.url = "http://127.0.0.1:4430/api/config"});
//   if (response) auto body = co_await response->read_body();
//
// Connections are kept alive in a pool per scheme, host and port and reused; an idle one the
// peer has closed is replaced. No proxy is ever used, whatever the environment says. https
// verifies the peer against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are
// honoured) and checks the host name; SNI is sent for host names. The store is loaded by the
// first https request of the process, not by building a client (tls_context.hpp).
//
// Time limits: connecting (name look-up, TCP and TLS handshakes) has the client's connect
// time-out; a request may also have a deadline that runs from the start of connecting to the
// body's last byte, and one for the answer's head. A request without them may wait for ever once
// connected, which is what an event stream needs; TCP keep-alive then notices a peer that
// vanished without a word.
//
// A body read whole (read_body, read_text) is bounded by the client's body limit: a larger one
// is a body error naming the limit, found while reading, and no more than the limit is kept.
// Bodies read in chunks are not bounded here: their reader keeps what it needs.
//
// Every call may be made from any thread and any number of them at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "net/error.hpp"
#include "runtime/runtime.hpp"

namespace halvane::net {

namespace detail {
class Pool;
struct Exchange;
}  // namespace detail

enum class Method { get, head, post, put, patch, delete_ };

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Body {
  std::string content_type;  // sent as Content-Type unless empty
  std::string data;
};

// TCP keep-alive probes on an otherwise silent connection: after `idle` without a byte from the
// peer, a probe every `interval`; `probes` unanswered ones in a row end the connection. The same
// span (idle + interval x probes) also bounds how long data sent may stay unacknowledged.
struct KeepAlive {
  std::chrono::seconds idle{5};
  std::chrono::seconds interval{2};
  int probes = 3;
};

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as given after Host; Accept is "*/*" unless set here. Content-Length and
  // Transfer-Encoding belong to the client and are refused.
  Headers headers;
  std::optional<Body> body;
  // From the start of connecting to the body's last byte; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // From the start of connecting until the answer's head (after any informational ones) has
  // arrived; none means only `timeout` limits it.
  std::optional<std::chrono::milliseconds> head_timeout;
  // Keep-alive on the request's connection for as long as it carries this request.
  std::optional<KeepAlive> keep_alive;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{3000};
  // Idle connections kept per scheme, host and port, and how long each is kept.
  std::size_t max_idle_per_host = 8;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};
  // The largest body read_body and read_text take whole.
  std::size_t body_limit = std::size_t{4} << 20;
};

// An answer whose head has arrived. The body is read once, whole or in chunks; a response
// destroyed or closed before its body's end closes its connection, which is then never reused.
class Response {
 public:
  Response(Response&& other) noexcept = default;
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  unsigned status() const { return status_; }
  // The reason phrase as the server wrote it.
  const std::string& reason() const { return reason_; }
  // The first header of that name (compared without case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  const Headers& headers() const { return headers_; }
  // The request's URL as error texts write it.
  const std::string& url() const { return url_; }

  // The rest of the body, whole, at most the client's body limit.
  runtime::Task<Result<std::string, Error>> read_body();
  // The rest of the body as UTF-8 text, decoded as the Content-Type's charset says.
  runtime::Task<Result<std::string, Error>> read_text();
  // The next piece of the body as it arrives, at most `max_bytes` (at least 1) bytes;
  // nullopt once the body has ended.
  runtime::Task<Result<std::optional<std::string>, Error>> read_chunk(
      std::size_t max_bytes = std::size_t{16} * 1024);
  // Gives up the rest of the body: a read in progress ends with a body error, the connection
  // is closed. Safe from any thread; does nothing once the body has been read to its end.
  void close();

 private:
  friend class HttpClient;
  Response(std::shared_ptr<detail::Exchange> exchange, unsigned status, std::string reason,
           Headers headers, std::string url, std::size_t body_limit);

  std::shared_ptr<detail::Exchange> exchange_;
  std::size_t body_limit_ = 0;
  unsigned status_ = 0;
  std::string reason_;
  Headers headers_;
  std::string url_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // A client whose connections run on `executor`. Building does no TLS work and so does not
  // fail at present; the error would be a text saying what failed.
  static Result<std::shared_ptr<HttpClient>, std::string> build(ClientOptions options,
                                                                runtime::Executor executor);
  // The same on the shared run time.
  static Result<std::shared_ptr<HttpClient>, std::string> build(ClientOptions options = {});

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends the request and waits for the answer's head. Failing to connect, to send, or to get
  // a head back (time-outs included) is a `send` error; a bad URL or header an
  // `invalid_request` one. The client stays alive until the call returns.
  runtime::Task<Result<Response, Error>> send(Request request);

  const ClientOptions& options() const { return options_; }

 private:
  HttpClient(ClientOptions options, runtime::Executor executor);

  ClientOptions options_;
  runtime::Executor executor_;
  std::shared_ptr<detail::Pool> pool_;
};

}  // namespace halvane::net
