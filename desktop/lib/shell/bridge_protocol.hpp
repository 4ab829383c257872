// The wire format between the page's bridge script and the shell, and the origin rule that decides
// which pages may use it. Pure text handling: no window system behind it.
//
// A call arrives as one JSON text: {"command": "<name>", "args": <JSON>} for named arguments, or
// {"command": "<name>", "bytes": "<base64>"} for a raw-bytes call. Its answer goes back as one JSON
// text: {"ok": true, "value": <result>} or {"ok": false, "error": <rejection>}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "command/call.hpp"

namespace halvane::shell {

// The name of the page's message channel: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view kBridgeChannel = "halvane";

// The one origin whose pages get the bridge.
inline constexpr std::string_view kAppScheme = "halvane";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "halvane://localhost/";

struct CallMessage {
  std::string command;
  command::Arguments arguments;
};

// Reads a call message; the error says what is wrong with it. Nesting is bounded as the strict
// JSON reader bounds it (json/reader.hpp), so no value from the page is deeper than that.
Result<CallMessage> parse_call_message(std::string_view text);

// The answer envelope for a command's answer. A result that is not valid JSON (a handler's fault)
// becomes a rejection instead of a broken page promise.
std::string answer_envelope(const command::Answer& answer);

// The script that hands one event to the bridge of the page it runs in; `listener_ids` are the
// subscriptions of that page that the event is for. `payload_json` must be valid JSON.
std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<unsigned>& listener_ids);

// Whether an address belongs to the application's own pages: scheme "halvane", host "localhost",
// no port and no user part. Anything unparsable is foreign.
bool is_app_origin(std::string_view uri);

// Whether an address is a blank document (about:blank, about:srcdoc), which holds nothing of its
// own and so may be shown without leaving the application's pages for another site.
bool is_blank_document(std::string_view uri);

// Base64 (RFC 4648, with padding) decoding; none for malformed input.
Result<command::Bytes> decode_base64(std::string_view text);

}  // namespace halvane::shell
