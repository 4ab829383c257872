/*
 * Builds the raw bytes of HTTP/1.1 answers as strings. format_head writes the status line and
 * headers and picks either Content-Length or chunked coding. For chunked bodies, each piece goes
 * through format_chunk and the body then ends with last_chunk.
 */
#include "wire.hpp"

#include <array>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <ostream>  // boost/core string_view needs it and does not include it

namespace halvane::box_sim {

std::string format_head(const ResponseHead& head) {
  std::string reason(
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(head.status)));
  // Beast's obsolete_reason gives "<unknown-status>" for a code outside its table, and the status
  // line then reads "Unknown".
  if (reason == "<unknown-status>") reason = "Unknown";
  std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + reason + "\r\n";
  out += "Server: halvane-box-sim\r\n";
  out += "Content-Type: " + head.content_type + "\r\n";
  if (head.content_length) {
    out += "Content-Length: " + std::to_string(*head.content_length) + "\r\n";
  } else {
    out += "Transfer-Encoding: chunked\r\n";
  }
  if (!head.keep_alive) out += "Connection: close\r\n";
  out += head.extra_headers;
  out += "\r\n";
  return out;
}

std::string format_chunk(std::string_view data) {
  if (data.empty()) return {};
  std::array<char, 20> size{};
  // %zx writes the size in lower-case hex, so 26 bytes give "1a\r\n"; 20 characters hold any
  // 64-bit size plus CRLF and the terminating NUL.
  const int length = std::snprintf(size.data(), size.size(), "%zx\r\n", data.size());
  std::string out(size.data(), static_cast<std::size_t>(length));
  out.append(data);
  out += "\r\n";
  return out;
}

}  // namespace halvane::box_sim
