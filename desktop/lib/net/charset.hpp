// Turning a response body into UTF-8 text, the way browsers do: the charset parameter of its
// Content-Type names the encoding through the WHATWG Encoding Standard's labels, a byte-order
// mark overrides it, anything unknown means UTF-8, and malformed bytes become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane::net {

// The encoding that `label` stands for, by its standard name ("windows-1252" for " Latin1 "):
// ASCII case is ignored and so is ASCII white space around the label. nullopt for an unknown one.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the charset parameter (quotes removed) when `content_type` is a valid media type
// that has one, else nullopt.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes `bytes` in the encoding named by its standard name (as encoding_for_label returns),
// UTF-8 for a name it doesn't know. No byte-order mark handling here.
std::string decode_as(std::string_view bytes, std::string_view encoding);

// A body as UTF-8 text, given its Content-Type header's value (empty when the header is absent).
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace halvane::net
