/*
 * Checks that parse_url splits an address into the parts a request needs. For each accepted input
 * it compares the https flag, host, IP flag, port and request target, plus the authority and text
 * that the parsed value builds back. Refused inputs only have to give a false result. It also
 * checks the status-line texts, and that an Error keeps its display message apart from its cause.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

#include "net/error.hpp"
#include "net/status.hpp"

namespace {

using halvane::net::parse_url;

TEST(Url, SplitsWhatARequestNeeds) {
  struct Case {
    std::string_view input;
    bool https;
    std::string host;
    bool ip;
    std::uint16_t port;
    std::string target;
    std::string authority;
    std::string text;
  };
  const Case cases[] = {
      {"http://192.168.100.1:4430/api/config", false, "192.168.100.1", true, 4430, "/api/config",
       "192.168.100.1:4430", "http://192.168.100.1:4430/api/config"},
      {"HTTP://Example.COM.", false, "example.com", false, 80, "/", "example.com",
       "http://example.com/"},
      {"https://localhost:443/a?b=c#part", true, "localhost", false, 443, "/a?b=c", "localhost",
       "https://localhost/a?b=c"},
      {"http://[::1]:8080/x", false, "::1", true, 8080, "/x", "[::1]:8080", "http://[::1]:8080/x"},
      {" http://h:/a b\xC3\xA9 ", false, "h", false, 80, "/a%20b%C3%A9", "h",
       "http://h/a%20b%C3%A9"},
      {"http://h?x", false, "h", false, 80, "/?x", "h", "http://h/?x"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // ASSERT ends the whole test on the first refused case, so url-> is never used on an error
    // result.
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->https, c.https) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->host_is_ip, c.ip) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(url->target, c.target) << c.input;
    EXPECT_EQ(url->authority(), c.authority) << c.input;
    EXPECT_EQ(url->text(), c.text) << c.input;
  }
}

// Each must be refused: no scheme, an unsupported scheme, credentials, port 0, a port above 65535
// or with non-digits, an empty host, an unclosed bracket, a bracket with no address, or a space in
// the host.
TEST(Url, RefusesWhatItCannotSend) {
  for (std::string_view input :
       {"", "/api/config", "ftp://h/", "http://user:secret@h/", "http://h:0/", "http://h:65536/",
        "http://h:12a/", "http:///x", "http://[::1/", "http://[nope]/", "http://exa mple/"}) {
    EXPECT_FALSE(parse_url(input)) << input;
  }
}

// Codes missing from the phrase table get a placeholder phrase, even 299 and 599, and status_text
// still puts the number in front.
TEST(Status, ReasonPhrases) {
  EXPECT_EQ(halvane::net::reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(halvane::net::reason_phrase(200), "OK");
  EXPECT_EQ(halvane::net::reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(halvane::net::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(halvane::net::status_text(299), "299 <unknown status code>");
}

// message() names only the URL with a fixed wording, and cause() keeps the lower-level detail.
// decode() errors also report Kind::decode.
TEST(Error, DisplayTextsAndCausesAreKeptApart) {
  const auto sent = halvane::net::Error::send("http://127.0.0.1:1/x", "connect: refused");
  EXPECT_EQ(sent.message(), "error sending request for url (http://127.0.0.1:1/x)");
  EXPECT_EQ(sent.cause(), "connect: refused");
  EXPECT_EQ(halvane::net::Error::body("reset", true).message(),
            "error reading a body from connection");
  const auto decoded = halvane::net::Error::decode("expected value at line 1 column 1");
  EXPECT_EQ(decoded.message(), "error decoding response body");
  EXPECT_EQ(decoded.kind(), halvane::net::Error::Kind::decode);
}

}  // namespace
