// The HTTP client's error value. Its display text is what users and callers see; the
// underlying cause (the system's or the TLS library's words) is kept apart for logs.
#pragma once

#include <cstddef>
#include <string>

namespace halvane::net {

class Error {
 public:
  enum class Kind {
    invalid_request,  // the URL or a header can't be sent as given
    send,             // no connection, connect time-out, nothing or no valid head answered
    body,             // the answer's body could not be read to its end
    decode,           // the body was read but is not what the caller expected
  };

  // "error building request for url (<url>)"
  static Error invalid_request(std::string url, std::string cause);
  // "error sending request for url (<url>)"
  static Error send(std::string url, std::string cause, bool timeout = false);
  // "error reading a body from connection"
  static Error body(std::string cause, bool timeout = false);
  // "error reading a body from connection: the body is larger than <limit> bytes"
  static Error body_too_large(std::size_t limit);
  // "error decoding response body": for the caller's own decoding (JSON and the like).
  static Error decode(std::string cause);

  Kind kind() const { return kind_; }
  // The display text.
  const std::string& message() const { return message_; }
  // What went wrong underneath, for logs; may be empty.
  const std::string& cause() const { return cause_; }
  // The display text and the cause after it, "<message>: <cause>", for logs: the TLS
  // library's reason, the resolver's or the system's words.
  std::string message_with_cause() const;
  // The request's URL when the error names it, else empty.
  const std::string& url() const { return url_; }
  bool is_timeout() const { return timeout_; }

 private:
  Error(Kind kind, std::string message, std::string url, std::string cause, bool timeout);

  Kind kind_;
  std::string message_;
  std::string url_;
  std::string cause_;
  bool timeout_;
};

}  // namespace halvane::net
