// The request log: one JSON line for every request that reaches the box's interface, flushed at
// once so that a test can read it while the simulator runs. Request bodies are written as sent
// (Wi-Fi passwords included): this is test equipment and the tests check them.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane::box_sim {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

class RequestLog {
 public:
  // Opens (and empties) the file.
  static Result<RequestLog> open(const std::string& path);

  // {"time","method","path","headers":{...},"body","fault"}; `fault` names the fault mode that
  // the request met, if any.
  void record(const Request& request, std::optional<std::string_view> fault);

 private:
  explicit RequestLog(std::ofstream out) : out_(std::move(out)) {}

  std::ofstream out_;
  bool write_failed_ = false;
};

}  // namespace halvane::box_sim
