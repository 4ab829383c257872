/*
 * Writes the request log. Each request becomes one JSON line holding a UTC timestamp, the method,
 * the target, a fixed subset of headers, the body and the fault it met. The file is truncated once
 * on opening, and each line is flushed as soon as it is written. Only the first failed write is
 * reported on standard error.
 */
#include "request_log.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

namespace halvane::box_sim {
namespace {

// Headers that tell how a client talks to the box; the rest are left out to keep lines short.
constexpr std::array<std::string_view, 9> headers_of_interest = {
    "accept", "accept-encoding",   "cache-control", "connection", "content-length", "content-type",
    "host",   "transfer-encoding", "user-agent"};

// UTC, to the millisecond: 2024-05-01T12:34:56.789Z.
std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  // The fraction is the milliseconds since the epoch modulo 1000: a time point 1,714,566,896,789
  // ms after the epoch gives ".789Z".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 40> text{};
  const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
  std::array<char, 8> fraction{};
  std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis));
  return std::string(text.data(), length) + fraction.data();
}

}  // namespace

Result<RequestLog> RequestLog::open(const std::string& path) {
  std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out) return fail("cannot open the request log " + path);
  return RequestLog(std::move(out));
}

void RequestLog::record(const Request& request, std::optional<std::string_view> fault) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& field : request) {
    std::string name(field.name_string());
    // Names are lowercased before the comparison because HTTP header names are case-insensitive.
    // "Content-Type" is stored as "content-type", and a repeated header keeps its last value.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto wanted : headers_of_interest) {
      if (name == wanted) headers[name] = std::string(field.value());
    }
  }
  // ordered_json keeps these keys in the order shown. The inner headers object is a plain
  // nlohmann::json and comes out sorted by name.
  const nlohmann::ordered_json line = {
      {"time", utc_timestamp()},
      {"method", std::string(request.method_string())},
      {"path", std::string(request.target())},
      {"headers", headers},
      {"body", request.body()},
      {"fault", fault ? nlohmann::json(std::string(*fault)) : nlohmann::json(nullptr)},
  };
  // A body that is not UTF-8 is logged with U+FFFD in place of the bad bytes.
  out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out_.flush();
  // Once a write fails the stream stays in a failed state, so this flag keeps the message to a
  // single line.
  if (!out_ && !write_failed_) {
    write_failed_ = true;
    std::cerr << "halvane-box-sim: writing the request log failed\n";
  }
}

}  // namespace halvane::box_sim
