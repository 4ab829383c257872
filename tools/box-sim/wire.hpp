// The bytes of HTTP/1.1 answers, written by hand so that a fault can cut, slow down or
// re-encode them anywhere, the header block included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::box_sim {

struct ResponseHead {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::optional<std::uint64_t> content_length;  // none: chunked transfer coding
  bool keep_alive = true;
  std::string extra_headers;  // complete "Name: value\r\n" lines
};

// Status line and header block, up to and including the blank line.
std::string format_head(const ResponseHead& head);

// One chunk of the chunked transfer coding. An empty `data` would end the body, so it gives "".
std::string format_chunk(std::string_view data);

inline constexpr std::string_view last_chunk = "0\r\n\r\n";

}  // namespace halvane::box_sim
