/*
 * Builds Error values through named factories, each fixing the kind and the display text. Only
 * invalid_request and send keep the URL, and they embed it in the message. Only send and body can
 * carry the time-out flag. body_too_large has no cause, so message_with_cause returns its message
 * alone.
 */
#include "net/error.hpp"

#include <utility>

namespace halvane::net {

Error::Error(Kind kind, std::string message, std::string url, std::string cause, bool timeout)
    : kind_(kind),
      message_(std::move(message)),
      url_(std::move(url)),
      cause_(std::move(cause)),
      timeout_(timeout) {}

Error Error::invalid_request(std::string url, std::string cause) {
  std::string message = "error building request for url (" + url + ")";
  return Error(Kind::invalid_request, std::move(message), std::move(url), std::move(cause), false);
}

Error Error::send(std::string url, std::string cause, bool timeout) {
  std::string message = "error sending request for url (" + url + ")";
  return Error(Kind::send, std::move(message), std::move(url), std::move(cause), timeout);
}

Error Error::body(std::string cause, bool timeout) {
  return Error(Kind::body, "error reading a body from connection", {}, std::move(cause), timeout);
}

Error Error::body_too_large(std::size_t limit) {
  std::string message = "error reading a body from connection: the body is larger than " +
                        std::to_string(limit) + " bytes";
  return Error(Kind::body, std::move(message), {}, {}, false);
}

Error Error::decode(std::string cause) {
  return Error(Kind::decode, "error decoding response body", {}, std::move(cause), false);
}

// An empty cause gives the bare message, with no trailing ": ".
std::string Error::message_with_cause() const {
  if (cause_.empty()) return message_;
  return message_ + ": " + cause_;
}

}  // namespace halvane::net
