/*
 * Parses an absolute http or https URL into scheme, host, port and request target, and writes it
 * back as authority and text. parse_url trims ASCII whitespace, lowercases the scheme and host,
 * and refuses credentials. It checks an IPv6 literal with Boost.Asio and rewrites it in canonical
 * form, flags IPv4 literals, reads an optional port, drops the fragment, and percent-encodes the
 * target bytes that can't go raw.
 */
#include "net/url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <charconv>

namespace halvane::net {
namespace {

bool is_ascii_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Covers controls, space, DEL and every non-ASCII byte, plus a few delimiters; '%' is absent, so
// an existing escape passes unchanged.
bool needs_encoding(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

std::string encode_target(std::string_view raw) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte)) {
      out += '%';
      // A space (0x20) becomes %20, and byte 0xC3 becomes %C3.
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_host_char(char c) {
  // Only lowercase letters are accepted, because the caller lowers each character before testing
  // it.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string Url::authority() const {
  std::string out;
  if (host_is_ipv6) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out = host;
  }
  const std::uint16_t default_port = https ? 443 : 80;
  // The default port is left out: https on 443 gives "a.test", and on 8443 gives "a.test:8443".
  if (port != default_port) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

std::string Url::text() const {
  return (https ? "https://" : "http://") + authority() + target;
}

Result<Url, std::string> parse_url(std::string_view text) {
  text = trim(text);
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail("not an absolute URL");
  std::string scheme;
  for (char c : text.substr(0, scheme_end)) scheme += ascii_lower(c);
  Url url;
  if (scheme == "https") {
    url.https = true;
    url.port = 443;
  } else if (scheme != "http") {
    return fail(std::string("unsupported URL scheme \"").append(scheme).append("\""));
  }

  std::string_view rest = text.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#'; rest keeps that character.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return fail("credentials in a URL are not supported");
  }

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    boost::system::error_code ec;
    // "[::1]:8080" yields the address text "::1" and the port text "8080"; the host is stored in
    // Boost's canonical spelling.
    const auto address = boost::asio::ip::make_address_v6(authority.substr(1, close - 1), ec);
    if (ec) return fail("invalid IPv6 address");
    url.host = address.to_string();
    url.host_is_ip = url.host_is_ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid characters after the IPv6 address");
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    for (char c : host) {
      const char lower = ascii_lower(c);
      if (!is_host_char(lower)) return fail("invalid character in host name");
      url.host += lower;
    }
    while (!url.host.empty() && url.host.back() == '.') url.host.pop_back();
    if (url.host.empty()) return fail("empty host");
    boost::system::error_code ec;
    // The address is discarded; only whether the host parses as IPv4 sets host_is_ip.
    boost::asio::ip::make_address_v4(url.host, ec);
    url.host_is_ip = !ec;
  }

  if (!port_text.empty()) {
    unsigned value = 0;
    const auto* end = port_text.data() + port_text.size();
    const auto [last, error] = std::from_chars(port_text.data(), end, value);
    // from_chars must use every character: "80x", "0" and "65536" all fail. A bare trailing ':'
    // leaves port_text empty and keeps the default port.
    if (error != std::errc{} || last != end || value == 0 || value > 65535) {
      return fail("invalid port number");
    }
    url.port = static_cast<std::uint16_t>(value);
  }

  rest = rest.substr(0, rest.find('#'));
  // The fragment is cut off; "?q=1" becomes "/?q=1", and an empty path becomes "/".
  if (rest.empty() || rest.front() == '?') url.target = "/";
  url.target += encode_target(rest);
  return url;
}

}  // namespace halvane::net
