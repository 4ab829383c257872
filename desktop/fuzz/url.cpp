// The URL parser: what it accepts is a URL a request can use (a host, a port, a target that
// starts with "/" and holds only bytes a request line can carry), and written out again it
// parses to the same parts.
#include "net/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"

namespace {

using halvane::net::parse_url;
using halvane::net::Url;

bool same(const Url& a, const Url& b) {
  return a.https == b.https && a.host == b.host && a.host_is_ip == b.host_is_ip &&
         a.host_is_ipv6 == b.host_is_ipv6 && a.port == b.port && a.target == b.target;
}

bool fits_request_line(std::string_view target) {
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '#') return false;
  }
  return true;
}

bool plain_host(std::string_view host) {
  for (const char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) {
      return false;
    }
  }
  return !host.ends_with('.');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = parse_url(text);
  if (!url) {
    FUZZ_CHECK(!url.error().empty(), "");
    return 0;
  }
  const std::string written = url->text();
  FUZZ_CHECK(!url->host.empty(), written);
  FUZZ_CHECK(url->host_is_ipv6 ? url->host_is_ip : plain_host(url->host), written);
  FUZZ_CHECK(url->port != 0, written);
  FUZZ_CHECK(url->target.starts_with('/') && fits_request_line(url->target), written);
  FUZZ_CHECK(fits_request_line(url->authority()), written);

  const auto again = parse_url(written);
  FUZZ_CHECK(again.has_value(), written + " : " + again.error());
  FUZZ_CHECK(same(*again, *url), written + " / " + again->text());
  return 0;
}
