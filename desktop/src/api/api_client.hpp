// The box's HTTP interface as the commands and the tray use it: one shared HTTP client and the
// box's base address, with a GET that passes any answer through whatever its status and a POST
// that words its own errors and checks the status.
//
//   ApiClient client{std::string(kBoxBaseUrl), *build_http_client()};
//   auto config = co_await client.get("/api/config");            // Result<json, net::Error>
//   auto logs = co_await client.get<TextList>("/api/logs");      // Result<TextList, net::Error>
//   auto reply = co_await client.post("/api/pause", json::object());  // Result<json, text>
//
// Both operations are coroutines of the shared run time; any number may run at once from any
// thread. The client must outlive the calls made through it (copies share the HTTP client).
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/error.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace halvane_app::api {

// Where the box answers, over its USB network.
inline constexpr std::string_view kBoxBaseUrl = "http://192.168.100.1:4430";

// The log target of the POST answer records.
inline constexpr std::string_view kLogTarget = "halvane_app::api";

// The largest answer body taken from the box. Its answers are small JSON, the largest (logs,
// configuration, a Wi-Fi scan) a few tens of KiB; 4 MiB leaves ample room for those and stops
// a box gone wrong from filling memory. A longer body is a body error naming the limit.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{4} << 20;

// The HTTP client for the box: connect time-out 3 s, no proxy, answer bodies of at most
// kMaxAnswerBytes, no time-out of its own (each request sets one). Built once and shared. The
// error is the client builder's text.
halvane::Result<std::shared_ptr<halvane::net::HttpClient>, std::string> build_http_client();

// The time-out of one request, from the start of connecting to the body's last byte, chosen by
// the exact path: a Wi-Fi scan or joining a network takes the box much longer than the rest.
std::chrono::milliseconds get_timeout(
    std::string_view path);  // 30 s for "/api/wifi/scan", else 5 s
std::chrono::milliseconds post_timeout(std::string_view path);  // 30 s for "/api/wifi", else 15 s

// What `get` can read an answer into: any JSON value, or an array of strings.
using TextList = std::vector<std::string>;

template <class T>
concept GetForm = std::same_as<T, nlohmann::json> || std::same_as<T, TextList>;

struct ApiClient {
  std::string base_url;  // no trailing "/"; paths are appended as they are
  std::shared_ptr<halvane::net::HttpClient> http_client;

  // GET base_url + path. The answer's body, whatever the status, read as JSON into T. Errors are
  // the HTTP client's: not sent ("error sending request for url (...)"), body not read, or a
  // body that is not JSON of that form ("error decoding response body").
  template <GetForm T = nlohmann::json>
  halvane::runtime::Task<halvane::Result<T, halvane::net::Error>> get(std::string path) const;

  // POST base_url + path with `body` as compact JSON (keys sorted). The answer is read as text in
  // its charset, logged ("POST {path} -> {status} {body}", info, target halvane_app::api), parsed
  // and then checked for a 2xx status. Errors:
  //   "POST {path} connection error: {client error}"
  //   "POST {path} read body error: {client error}"
  //   "POST {path} parse error: {reader error with position} | body: {body}"
  //   "POST {path} HTTP {status}: {body as received}"
  halvane::runtime::Task<halvane::Result<nlohmann::json, std::string>> post(
      std::string path, nlohmann::json body) const;
};

}  // namespace halvane_app::api
