/*
 * Carries out the box's HTTP calls. build_http_client makes the one client that every ApiClient
 * shares. Each get or post builds a request from base_url plus the path, picks a time-out from the
 * exact path, sends it and awaits the body. get turns the body into a JSON value or a list of
 * strings, and wraps reader failures as decode errors of the HTTP client. post writes its body
 * compactly, logs the answer, parses it and only then looks at the status. Both forms of the get
 * template are instantiated here for the header's two forms.
 */
#include "api/api_client.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/reader.hpp"
#include "logging/logging.hpp"
#include "text/escape.hpp"

namespace halvane_app::api {

namespace net = halvane::net;
using halvane::fail;
using halvane::Result;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kScanPath = "/api/wifi/scan";
constexpr std::string_view kWifiPath = "/api/wifi";

// Writes without ever throwing: every text the program puts into a body came from the strict
// reader or from the page's JSON and is valid UTF-8, but a bad byte must not end the request.
std::string compact(const json& value) {
  // An indent of -1 writes everything on one line with no added white space. ensure_ascii false
  // keeps non-ASCII text as raw UTF-8, and replace puts U+FFFD where a byte sequence isn't valid
  // UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json, net::Error> decode_json(std::string_view body) {
  auto parsed = halvane::json::parse(body);
  // Only the reader's text survives; it becomes the text of a decode error of the HTTP client.
  if (!parsed) return fail(net::Error::decode(parsed.error().text()));
  return std::move(*parsed);
}

// A JSON array of strings, white space around it allowed, nothing else.
Result<TextList, net::Error> decode_text_list(std::string_view body) {
  halvane::json::Reader reader(body);
  TextList texts;
  auto failed = [](const halvane::json::Error& error) {
    return fail(net::Error::decode(error.text()));
  };
  // A body whose first token opens anything other than an array is refused here with an
  // invalid-type error naming "a sequence".
  if (reader.peek_token() != halvane::json::Token::array_start) {
    return failed(reader.invalid_type_here("a sequence"));
  }
  if (auto entered = reader.enter(); !entered) return failed(entered.error());
  for (bool first = true;;) {
    auto more = reader.next_element(first);
    if (!more) return failed(more.error());
    // next_element reports false at the closing bracket. Every element must be a string, so ["a",
    // 1] fails at the 1 and no partial list is returned.
    if (!*more) break;
    auto text = reader.read_text();
    if (!text) return failed(text.error());
    texts.push_back(std::move(*text));
  }
  if (auto ended = reader.end_array(); !ended) return failed(ended.error());
  if (auto finished = reader.finish(); !finished) return failed(finished.error());
  return texts;
}

}  // namespace

Result<std::shared_ptr<net::HttpClient>, std::string> build_http_client() {
  net::ClientOptions options;
  options.connect_timeout = 3s;
  options.body_limit = kMaxAnswerBytes;
  return net::HttpClient::build(options);
}

std::chrono::milliseconds get_timeout(std::string_view path) {
  return path == kScanPath ? 30s : 5s;
}

std::chrono::milliseconds post_timeout(std::string_view path) {
  return path == kWifiPath ? 30s : 15s;
}

template <GetForm T>
halvane::runtime::Task<Result<T, net::Error>> ApiClient::get(std::string path) const {
  // Holds its own reference to the HTTP client for as long as the coroutine runs, across both
  // suspensions.
  const std::shared_ptr<net::HttpClient> client = http_client;
  net::Request request;
  request.method = net::Method::get;
  request.url = base_url;
  request.url += path;
  // The path alone, compared exactly, picks the time-out, so "/api/wifi/scan?x=1" gets 5 s rather
  // than 30 s.
  request.timeout = get_timeout(path);

  auto sending = client->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return fail(std::move(response).error());
  auto reading = response->read_body();
  auto body = co_await std::move(reading);
  if (!body) co_return fail(std::move(body).error());
  // Decided at compile time: the json form parses any value, the TextList form accepts only an
  // array of strings.
  if constexpr (std::same_as<T, json>) {
    co_return decode_json(*body);
  } else {
    co_return decode_text_list(*body);
  }
}

// get is defined only in this file, so without these two explicit instantiations the calls from
// other files would find no definition at link time.
template halvane::runtime::Task<Result<json, net::Error>> ApiClient::get<json>(std::string) const;
template halvane::runtime::Task<Result<TextList, net::Error>> ApiClient::get<TextList>(
    std::string) const;

halvane::runtime::Task<Result<json, std::string>> ApiClient::post(std::string path,
                                                                  json body) const {
  const std::shared_ptr<net::HttpClient> client = http_client;
  net::Request request;
  request.method = net::Method::post;
  request.url = base_url;
  request.url += path;
  request.timeout = post_timeout(path);
  request.body = net::Body{"application/json", compact(body)};

  auto sending = client->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) {
    co_return fail(fmt::format("POST {} connection error: {}", path, response.error().message()));
  }
  // Taken here for the log record and for the 2xx check, which comes only after the body has been
  // read and parsed.
  const unsigned status = response->status();
  auto reading = response->read_text();
  auto text = co_await std::move(reading);
  if (!text) {
    co_return fail(fmt::format("POST {} read body error: {}", path, text.error().message()));
  }

  const auto log = logging::logger(kLogTarget);
  // Checking the level first skips building the escaped copy of the body when info records are
  // filtered out.
  if (log->should_log(logging::Level::info)) {
    log->info("POST {} -> {} {}", path, status, halvane::text::loggable(*text));
  }

  // A body that isn't JSON is reported as such even when the status says the request failed.
  auto parsed = halvane::json::parse(*text);
  if (!parsed) {
    co_return fail(
        fmt::format("POST {} parse error: {} | body: {}", path, parsed.error().text(), *text));
  }
  // Only 200 to 299 count as success: 199, 300 or 404 each fail, with the raw body in the text.
  if (status < 200 || status > 299) {
    co_return fail(fmt::format("POST {} HTTP {}: {}", path, status, *text));
  }
  co_return std::move(*parsed);
}

}  // namespace halvane_app::api
