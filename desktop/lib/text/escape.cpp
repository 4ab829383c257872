#include "text/escape.hpp"

#include <algorithm>

namespace halvane::text {
namespace {

void append_code_point_escape(std::string& out, unsigned char code) {
  constexpr std::string_view digits = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out += digits[code >> 4];
  out += digits[code & 0x0F];
  out += '}';
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes the UTF-8 sequence that starts with `lead` takes; 1 for anything else.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// Appends the escape or the character that starts at `text[at]`, whole, and returns how many
// bytes of `text` it took. A sequence that isn't complete UTF-8 goes byte by byte.
std::size_t append_unit(std::string& out, std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte == '\n') {
    out += "\\n";
    return 1;
  }
  if (byte == '\r') {
    out += "\\r";
    return 1;
  }
  if (byte == '\t') {
    out += "\\t";
    return 1;
  }
  if (byte < 0x20 || byte == 0x7F) {
    append_code_point_escape(out, byte);
    return 1;
  }
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) {
      append_code_point_escape(out, next);
      return 2;
    }
  }
  std::size_t length = sequence_length(byte);
  if (at + length > text.size()) length = 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) {
      length = 1;
      break;
    }
  }
  out.append(text.substr(at, length));
  return length;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) at += append_unit(out, text, at);
  return out;
}

std::string loggable(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 32);
  // An escape is at most 6 bytes and a character 4: a unit that would pass the limit is
  // written to a scratch string first, and kept only when the whole text then fits.
  std::string unit;
  for (std::size_t at = 0; at < text.size();) {
    unit.clear();
    const std::size_t taken = append_unit(unit, text, at);
    if (out.size() + unit.size() > limit) {
      out += "\u2026 (";
      out += std::to_string(text.size());
      out += " bytes)";
      return out;
    }
    out += unit;
    at += taken;
  }
  return out;
}

}  // namespace halvane::text
