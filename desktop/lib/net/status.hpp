// Reason phrases of the HTTP status codes, for log lines such as "503 Service Unavailable".
#pragma once

#include <string>
#include <string_view>

namespace halvane::net {

// The registered reason phrase of `status` ("Service Unavailable" for 503), or
// "<unknown status code>" for a code that has none.
std::string_view reason_phrase(unsigned status);

// The code, a blank and its reason phrase: "503 Service Unavailable", "599 <unknown status code>".
std::string status_text(unsigned status);

}  // namespace halvane::net
