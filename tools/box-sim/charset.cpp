#include "charset.hpp"

#include <array>
#include <cstdint>

namespace halvane::box_sim {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Calls `emit` with every code point of `utf8`; a malformed sequence yields U+FFFD for its
// first byte and decoding goes on with the next one.
template <class Emit>
void for_each_code_point(std::string_view utf8, Emit emit) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = sequence_length(lead);
    bool valid = length != 0 && i + length <= utf8.size();
    char32_t code_point = 0;
    if (valid) {
      code_point = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(utf8[i + k]);
        if (!is_continuation(byte)) {
          valid = false;
          break;
        }
        code_point = (code_point << 6) | (byte & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (valid && ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
                  (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)) {
      valid = false;
    }
    if (!valid) {
      emit(replacement_character);
      ++i;
      continue;
    }
    emit(code_point);
    i += length;
  }
}

// Windows-1252 gives the bytes 0x80 to 0x9F to these characters (0 marks the five unused bytes);
// every other byte means the Latin-1 character of the same value.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char windows_1252_byte(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<char>(code_point);
  }
  for (std::size_t k = 0; k < windows_1252_high.size(); ++k) {
    if (windows_1252_high[k] != 0 && windows_1252_high[k] == code_point) {
      return static_cast<char>(0x80 + k);
    }
  }
  return '?';
}

void append_unit(std::string& out, std::uint16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string_view charset_label(Charset charset) {
  switch (charset) {
    case Charset::windows_1252:
      return "windows-1252";
    case Charset::utf16le:
      return "utf-16le";
  }
  return "utf-8";
}

std::string encode_windows_1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8,
                      [&](char32_t code_point) { out.push_back(windows_1252_byte(code_point)); });
  return out;
}

std::string encode_utf16le(std::string_view utf8, bool with_bom) {
  std::string out;
  out.reserve(2 * utf8.size() + 2);
  if (with_bom) append_unit(out, 0xFEFF);
  for_each_code_point(utf8, [&](char32_t code_point) {
    if (code_point < 0x10000) {
      append_unit(out, static_cast<std::uint16_t>(code_point));
      return;
    }
    const char32_t offset = code_point - 0x10000;
    append_unit(out, static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
    append_unit(out, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
  });
  return out;
}

std::vector<std::size_t> offsets_inside_characters(std::string_view utf8) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
    const auto next = static_cast<unsigned char>(utf8[i + 1]);
    if (static_cast<unsigned char>(utf8[i]) >= 0x80 && is_continuation(next)) {
      offsets.push_back(i + 1);
    }
  }
  return offsets;
}

}  // namespace halvane::box_sim
