/*
 * Turns a Request into a Beast request message, sends it over a pooled or fresh connection, and
 * wraps the answer's head in a Response whose body is read later. send checks the URL and headers
 * first and works out the head deadline. It then runs run_exchange on the connection's strand
 * through co_spawn and awaits the outcome; a failed first attempt on a reused connection may be
 * retried once on a new connection. Response holds the shared Exchange, and its reads hop to the
 * exchange's strand the same way, while close posts abort there, so the Exchange's state is
 * touched only on its strand.
 */
#include "net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "net/charset.hpp"
#include "net/exchange.hpp"
#include "net/pool.hpp"
#include "net/tls_context.hpp"
#include "net/url.hpp"

namespace halvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

http::verb verb_of(Method method) {
  switch (method) {
    case Method::get:
      return http::verb::get;
    case Method::head:
      return http::verb::head;
    case Method::post:
      return http::verb::post;
    case Method::put:
      return http::verb::put;
    case Method::patch:
      return http::verb::patch;
    case Method::delete_:
      return http::verb::delete_;
  }
  // Reached only for a value outside the six enumerators, such as one cast from an integer, since
  // the switch has no default case.
  return http::verb::get;
}

// Methods whose request can be sent again without changing what it does.
bool is_idempotent(Method method) {
  // POST and PATCH are left out, so send retries them only when the request was never written.
  return method == Method::get || method == Method::head || method == Method::put ||
         method == Method::delete_;
}

// A header name must be one or more letters, digits or the listed symbols: "X-Trace_Id" passes,
// while "Bad Name" fails at the blank and an empty name fails at once.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A header value may not end the line it's on, nor carry NUL.
bool is_field_value(std::string_view text) {
  // The length 3 puts the embedded NUL into the set; a plain literal would end at it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<std::shared_ptr<const detail::RequestMessage>, std::string> build_message(
    const Request& request, const Url& url) {
  // 11 is HTTP/1.1 in Beast's version number. Host comes from the URL first, and a caller's Host
  // header replaces it later rather than adding a second one.
  auto message = std::make_shared<detail::RequestMessage>(verb_of(request.method), url.target, 11);
  message->set(http::field::host, url.authority());
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return fail("invalid header name \"" + name + "\"");
    if (!is_field_value(value)) return fail("invalid value for header " + name);
    // These framing headers are derived from the body below; a caller's copy could contradict that
    // length.
    if (beast::iequals(name, "content-length") || beast::iequals(name, "transfer-encoding")) {
      return fail("header " + name + " is set by the client");
    }
    if (beast::iequals(name, "host")) {
      message->set(http::field::host, value);
      continue;
    }
    if (beast::iequals(name, "accept")) has_accept = true;
    message->insert(name, value);
  }
  // A caller's Accept, in any letter case, suppresses the default.
  if (!has_accept) message->set(http::field::accept, "*/*");
  if (request.body) {
    if (!request.body->content_type.empty()) {
      if (!is_field_value(request.body->content_type)) return fail("invalid Content-Type");
      message->set(http::field::content_type, request.body->content_type);
    }
    message->body() = request.body->data;
    message->content_length(request.body->data.size());
  } else if (request.method == Method::post || request.method == Method::put ||
             request.method == Method::patch) {
    // A bodiless POST, PUT or PATCH still states Content-Length: 0; GET, HEAD and DELETE without a
    // body send no length header.
    message->content_length(0);
  }
  return std::shared_ptr<const detail::RequestMessage>(std::move(message));
}

}  // namespace

HttpClient::HttpClient(ClientOptions options, runtime::Executor executor)
    : options_(options),
      executor_(std::move(executor)),
      pool_(std::make_shared<detail::Pool>(options.max_idle_per_host, options.idle_timeout)) {}

// Marks the pool closed and drops its idle connections, so any connection given back later is not
// kept either.
HttpClient::~HttpClient() {
  pool_->close_all();
}

Result<std::shared_ptr<HttpClient>, std::string> HttpClient::build(ClientOptions options) {
  return build(options, runtime::executor());
}

// The constructor is private, so new feeds the shared_ptr; this never returns an error as written.
Result<std::shared_ptr<HttpClient>, std::string> HttpClient::build(ClientOptions options,
                                                                   runtime::Executor executor) {
  // The constructor is private, hence no make_shared.
  return std::shared_ptr<HttpClient>(
      new HttpClient(options, std::move(executor)));  // NOLINT(cppcoreguidelines-owning-memory)
}

runtime::Task<Result<Response, Error>> HttpClient::send(Request request) {
  // Keeps the client, and with it the pool and options, alive across every suspension below.
  const auto self = shared_from_this();
  auto url = parse_url(request.url);
  if (!url) co_return fail(Error::invalid_request(request.url, url.error()));
  auto message = build_message(request, *url);
  if (!message) co_return fail(Error::invalid_request(url->text(), message.error()));

  // Both deadlines are measured from here, before any connection, so connecting counts against
  // them.
  const auto start = detail::Clock::now();
  std::optional<detail::Clock::time_point> deadline;
  if (request.timeout) deadline = start + *request.timeout;
  detail::HeadLimits limits{options_.connect_timeout, deadline, request.keep_alive};
  if (request.head_timeout) {
    const auto head_deadline = start + *request.head_timeout;
    // The head gets the earlier limit: timeout 10 s and head_timeout 2 s give the head 2 s, while
    // the exchange keeps the 10 s deadline for the body.
    limits.deadline = deadline ? std::min(*deadline, head_deadline) : head_deadline;
  }
  detail::PoolKey key{url->https, url->host, url->port};
  // Held until the answer's head is in; a kept connection holds its own reference.
  std::shared_ptr<asio::ssl::context> tls;
  // The TLS context is loaded only for https, and its failure becomes a send error.
  if (url->https) {
    auto shared = detail::shared_tls_context();
    if (!shared) co_return fail(Error::send(url->text(), std::move(shared).error()));
    tls = std::move(*shared);
  }

  // At most two passes run, because a retry requires attempt 0.
  for (int attempt = 0;; ++attempt) {
    // Only the first attempt asks the pool; a retry always starts a new connection on its own
    // strand.
    auto connection = attempt == 0 ? pool_->checkout(key) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection)
      connection = std::make_shared<detail::Connection>(asio::make_strand(executor_));
    auto exchange = std::make_shared<detail::Exchange>(connection, pool_, key, deadline);
    // The same built message, shared and not rebuilt, serves both attempts; the exchange runs
    // wholly on the connection's strand.
    detail::SendOutcome outcome = co_await asio::co_spawn(
        connection->strand(), detail::run_exchange(exchange, *message, *url, tls.get(), limits),
        asio::use_awaitable);
    if (outcome.ok) {
      // The Response takes over the exchange, and thus the connection, until the body is read or
      // dropped.
      co_return Response(std::move(exchange), outcome.status, std::move(outcome.reason),
                         std::move(outcome.headers), url->text(), options_.body_limit);
    }
    // A kept-alive connection the peer closed just as it was reused: send the request again,
    // once, on a new connection, when that can't make it happen twice.
    const bool retry = reused && attempt == 0 && outcome.nothing_received &&
                       !outcome.error.timeout && !outcome.error.cancelled &&
                       (outcome.request_unsent || is_idempotent(request.method));
    // A POST written on a reused connection that then closed is not retried, even with nothing
    // received, and fails here keeping the timeout flag.
    if (!retry) {
      co_return fail(
          Error::send(url->text(), std::move(outcome.error.cause), outcome.error.timeout));
    }
  }
}

Response::Response(std::shared_ptr<detail::Exchange> exchange, unsigned status, std::string reason,
                   Headers headers, std::string url, std::size_t body_limit)
    : exchange_(std::move(exchange)),
      body_limit_(body_limit),
      status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      url_(std::move(url)) {}

// The exchange held so far is closed first, so a response overwritten mid-body gives up its
// connection.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    close();
    exchange_ = std::move(other.exchange_);
    status_ = other.status_;
    reason_ = std::move(other.reason_);
    headers_ = std::move(other.headers_);
    url_ = std::move(other.url_);
    body_limit_ = other.body_limit_;
  }
  return *this;
}

Response::~Response() {
  close();
}

// Returns at once after a move, which leaves exchange_ null, or once the connection is settled.
// Otherwise the posted lambda owns a copy of the exchange, which keeps it alive until abort runs
// on its strand even if the Response is gone.
void Response::close() {
  if (!exchange_ || exchange_->settled) return;
  auto strand = exchange_->strand;
  asio::post(strand, [exchange = exchange_] { exchange->abort(); });
}

// Linear scan; the first match wins.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [field, value] : headers_) {
    if (beast::iequals(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

runtime::Task<Result<std::string, Error>> Response::read_body() {
  // Only locals after this point: the frame must not depend on *this once suspended.
  const std::shared_ptr<detail::Exchange> exchange = exchange_;
  const std::size_t limit = body_limit_;
  if (!exchange) co_return fail(Error::body("the response was moved away"));
  // Too large is checked before the error, so an oversized body is reported as body_too_large
  // naming the limit.
  detail::BodyOutcome outcome = co_await asio::co_spawn(
      exchange->strand, detail::read_rest(exchange, limit), asio::use_awaitable);
  if (outcome.too_large) co_return fail(Error::body_too_large(limit));
  if (outcome.error) {
    co_return fail(Error::body(std::move(outcome.error->cause), outcome.error->timeout));
  }
  co_return std::move(outcome.data);
}

runtime::Task<Result<std::string, Error>> Response::read_text() {
  // Taken before the body is awaited; decode_text picks the charset from it.
  const std::string content_type(header("Content-Type").value_or(""));
  auto body = co_await read_body();
  if (!body) co_return fail(std::move(body).error());
  co_return decode_text(*body, content_type);
}

runtime::Task<Result<std::optional<std::string>, Error>> Response::read_chunk(
    std::size_t max_bytes) {
  const std::shared_ptr<detail::Exchange> exchange = exchange_;
  if (!exchange) co_return fail(Error::body("the response was moved away"));
  detail::ChunkOutcome outcome = co_await asio::co_spawn(
      exchange->strand, detail::read_chunk(exchange, std::max<std::size_t>(max_bytes, 1)),
      asio::use_awaitable);
  if (outcome.error) {
    co_return fail(Error::body(std::move(outcome.error->cause), outcome.error->timeout));
  }
  // Built explicitly so that an empty optional is a successful end-of-body result.
  co_return Result<std::optional<std::string>, Error>(std::move(outcome.data));
}

}  // namespace halvane::net
