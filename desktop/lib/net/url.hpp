// Absolute http and https URLs, split into what a request needs: where to connect and what to
// ask for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane::net {

struct Url {
  bool https = false;
  std::string host;  // lower-case name or IPv4 literal; IPv6 literal without its brackets
  bool host_is_ip = false;
  bool host_is_ipv6 = false;
  std::uint16_t port = 80;
  std::string target;  // path and query, starting with "/", fragment dropped

  // The Host header's value: the host (bracketed when IPv6), then ":port" unless it's the
  // scheme's default port.
  std::string authority() const;
  // The URL written out in full, as error texts name it: "http://127.0.0.1:4430/api/config".
  std::string text() const;
};

// Reads an absolute http or https URL. Credentials in the URL are refused; characters a request
// line can't carry (blanks, control characters, non-ASCII bytes) are percent-encoded.
Result<Url, std::string> parse_url(std::string_view text);

}  // namespace halvane::net
