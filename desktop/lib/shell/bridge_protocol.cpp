#include "shell/bridge_protocol.hpp"

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>

#include "json/reader.hpp"

namespace halvane::shell {

namespace {

using nlohmann::json;

constexpr int kInvalid = -1;
constexpr int kPadding = -2;

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPadding;
  return kInvalid;
}

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// A JSON string literal, which is also a JavaScript string literal; bytes that are not UTF-8 become
// U+FFFD instead of failing.
std::string literal(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<command::Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64 text length is not a multiple of 4");
  command::Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::array<int, 4> digits{};
    for (std::size_t j = 0; j < 4; ++j) digits[j] = base64_digit(text[i + j]);
    const bool last = i + 4 == text.size();
    const int padding = (digits[3] == kPadding ? 1 : 0) + (digits[2] == kPadding ? 1 : 0);
    if (digits[0] < 0 || digits[1] < 0 || (digits[2] == kPadding && digits[3] != kPadding) ||
        digits[2] == kInvalid || digits[3] == kInvalid || (padding > 0 && !last)) {
      return fail("malformed base64 text");
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(digits[0]) << 18) |
                                (static_cast<std::uint32_t>(digits[1]) << 12) |
                                (static_cast<std::uint32_t>(digits[2] < 0 ? 0 : digits[2]) << 6) |
                                static_cast<std::uint32_t>(digits[3] < 0 ? 0 : digits[3]);
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return bytes;
}

Result<CallMessage> parse_call_message(std::string_view text) {
  // The strict reader bounds the nesting, as for the box's answers: every later step that walks
  // the value (writing an event's payload back out, above all) recurses once per level.
  auto parsed = halvane::json::parse(text);
  if (!parsed) return fail("bridge message is not JSON: " + parsed.error().text());
  json message = std::move(parsed).value();
  if (!message.is_object()) return fail("bridge message is not an object");
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return fail("bridge message has no command name");
  }
  auto args = message.find("args");
  auto bytes = message.find("bytes");
  if (args != message.end() && bytes != message.end()) {
    return fail("bridge message carries both arguments and bytes");
  }
  CallMessage call{command->get<std::string>(), json::object()};
  if (bytes != message.end()) {
    if (!bytes->is_string()) return fail("bridge message bytes are not a base64 text");
    auto decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return fail("bridge message bytes: " + decoded.error());
    call.arguments = std::move(decoded).value();
  } else if (args != message.end()) {
    call.arguments = std::move(*args);
  }
  return call;
}

std::string answer_envelope(const command::Answer& answer) {
  if (!json::accept(answer.json)) {
    return R"({"ok":false,"error":"command answered with a value that is not JSON"})";
  }
  // The answer is already JSON text; splice it in rather than parse and write it again, so the
  // page receives exactly what the command wrote.
  if (answer.resolved) return R"({"ok":true,"value":)" + answer.json + "}";
  return R"({"ok":false,"error":)" + answer.json + "}";
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<unsigned>& listener_ids) {
  // Every value goes in as a JSON literal, so no event name or payload can change the script. The
  // origin is checked again inside the page: the view may have moved on since the shell looked.
  return "(function(){if(location.protocol!==\"" + std::string(kAppScheme) +
         ":\"||location.host!==\"" + std::string(kAppHost) +
         "\")return;var d=window.__halvaneShellDeliver;if(typeof d===\"function\")d(" +
         literal(event) + "," + literal(payload_json) + "," + json(listener_ids).dump() + ");})();";
}

bool is_app_origin(std::string_view uri) {
  const std::string text(uri);
  std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme != nullptr && host != nullptr && equals_ignoring_case(scheme, kAppScheme) &&
         equals_ignoring_case(host, kAppHost) && g_uri_get_port(parsed.get()) == -1 &&
         g_uri_get_userinfo(parsed.get()) == nullptr;
}

bool is_blank_document(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace halvane::shell
