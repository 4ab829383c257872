/*
 * Builds the phrases that type and value errors use to name what they found. Integers go through
 * std::to_string. format_float asks std::to_chars for the shortest scientific digits that read
 * back as the same double, splits them into a digit string and an exponent, and lays them out as a
 * plain decimal or as d.ddde-n. describe_string walks the text one UTF-8 sequence at a time with
 * decode_utf8, escaping quotes, backslashes and control characters and replacing undecodable bytes
 * with U+FFFD, so the phrase it returns is valid UTF-8. describe picks the phrase by
 * nlohmann::json type.
 */
#include "json/describe.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace halvane::json {

namespace {

// Lower-case hex without leading zeros.
void append_hex(std::string& out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Starts at the top nibble of the 32 bits and drops zero nibbles, but stops at shift 0 so a
  // value of 0 still prints "0". Example: 0x1B skips shifts 28 down to 8 and prints '1' then 'b'.
  int shift = 28;
  while (shift > 0 && ((value >> shift) & 0xFu) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xFu];
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the bytes there are not
// valid UTF-8 (values built by code rather than read may hold anything).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& code_point) {
  // Callers pass i < text.size(), so reading byte(0) is in range; the later bytes are read only
  // after the length check below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  // C0, C1 and F5 to FF can never start a valid sequence, and lone continuation bytes (80 to BF)
  // fall to the else branch too.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; i < size keeps the subtraction from
  // wrapping.
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0u) != 0x80u) return 0;
    code_point = (code_point << 6) | (byte(k) & 0x3Fu);
  }
  // Catches the overlong forms the lead-byte ranges let through, values past U+10FFFF and
  // surrogates. Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, at least 0x800, so its length
  // 3 is returned.
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string describe_unsigned(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_signed(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_float(double value) {
  return "floating point `" + format_float(value) + "`";
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code_point = 0;
    const std::size_t length = decode_utf8(text, i, code_point);
    // Only one byte is skipped, so each bad byte gets its own replacement and decoding restarts on
    // the next byte: C3 28 gives U+FFFD followed by '('.
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // not UTF-8: shown as U+FFFD, the replacement character
      ++i;
      continue;
    }
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
          out += "\\u{";
          append_hex(out, code_point);
          out += '}';
        } else {
          // Any other character keeps its original bytes.
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // std::signbit keeps negative zero apart: -0.0 prints "-0.0", +0.0 prints "0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // The shortest round-trip digits, in scientific form: [-]d[.ddd]e(+|-)xx.
  std::array<char, 64> buffer{};
  // With a format but no precision, to_chars writes the shortest round-trip form, e.g. 1.5 as
  // "1.5e+00" and 100.0 as "1e+02".
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = scientific.find('e');

  std::string out;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-') {
      out += '-';
    } else if (c != '.') {
      digits += c;
    }
  }
  // atoi accepts the sign and leading zeros of "+02" or "-05"; the exponent is written again later
  // with std::to_string, which drops both.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  // value = digits × 10^k, and 10^(kk-1) <= |value| < 10^kk.
  const int length = static_cast<int>(digits.size());
  // k is the power of ten of the last digit. For 1.5: digits "15", exponent 0, k = -1, kk = 1. For
  // 100.0: digits "1", exponent 2, k = 2, kk = 3.
  const int k = exponent - (length - 1);
  const int kk = exponent + 1;

  // An integral value with at most 16 integer digits: 100.0 gets "1", then "00", then ".0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Scientific form with exponent kk - 1: 1e16 ("1e+16", kk = 17) gives "1e16", and 1.5e-7 gives
    // "1.5e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // A discarded value is described as null.
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return describe_signed(value.get<std::int64_t>());
    case Type::number_unsigned:
      return describe_unsigned(value.get<std::uint64_t>());
    case Type::number_float:
      return describe_float(value.get<double>());
    case Type::string:
      return describe_string(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  // Reached only if type() returns a value outside the enumerators listed above.
  return "null";
}

// Both parts are appended exactly as given; no quoting is added around found or wanted.
std::string invalid_type(std::string_view found, std::string_view wanted) {
  std::string out = "invalid type: ";
  out.append(found);
  out += ", expected ";
  out.append(wanted);
  return out;
}

// Differs from invalid_type only in the leading words.
std::string invalid_value(std::string_view found, std::string_view wanted) {
  std::string out = "invalid value: ";
  out.append(found);
  out += ", expected ";
  out.append(wanted);
  return out;
}

}  // namespace halvane::json
