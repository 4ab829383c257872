// Decoding response bodies: whatever the bytes and the Content-Type, the text out is valid
// UTF-8; ICU's UTF-8 decoder and the program's own lossy decoder agree (also fed in pieces);
// a byte-order mark wins over the header; single-byte encodings give one character per byte;
// ASCII text stays itself in every ASCII-compatible encoding.
//
// Input: one byte choosing an encoding, one byte choosing where the body is cut for the
// streaming decoder, then the Content-Type value up to the first line feed, then the body.
#include "net/charset.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "text/utf8_lossy.hpp"

namespace {

using halvane::fuzz::is_valid_utf8;
using halvane::net::decode_as;

struct Encoding {
  std::string_view name;
  bool single_byte;
  bool ascii_compatible;
};

// The Encoding Standard's names, as encoding_for_label gives them.
constexpr std::array<Encoding, 40> kEncodings = {{
    {"UTF-8", false, true},         {"IBM866", true, true},         {"ISO-8859-2", true, true},
    {"ISO-8859-3", true, true},     {"ISO-8859-4", true, true},     {"ISO-8859-5", true, true},
    {"ISO-8859-6", true, true},     {"ISO-8859-7", true, true},     {"ISO-8859-8", true, true},
    {"ISO-8859-8-I", true, true},   {"ISO-8859-10", true, true},    {"ISO-8859-13", true, true},
    {"ISO-8859-14", true, true},    {"ISO-8859-15", true, true},    {"ISO-8859-16", true, true},
    {"KOI8-R", true, true},         {"KOI8-U", true, true},         {"macintosh", true, true},
    {"windows-874", true, true},    {"windows-1250", true, true},   {"windows-1251", true, true},
    {"windows-1252", true, true},   {"windows-1253", true, true},   {"windows-1254", true, true},
    {"windows-1255", true, true},   {"windows-1256", true, true},   {"windows-1257", true, true},
    {"windows-1258", true, true},   {"x-mac-cyrillic", true, true}, {"GBK", false, true},
    {"gb18030", false, true},       {"Big5", false, true},          {"EUC-JP", false, true},
    {"ISO-2022-JP", false, false},  {"Shift_JIS", false, true},     {"EUC-KR", false, true},
    {"replacement", false, false},  {"UTF-16BE", false, false},     {"UTF-16LE", false, false},
    {"x-user-defined", true, true},
}};

std::size_t code_points(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_printable_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::string stream_decode(std::string_view bytes, std::size_t cut) {
  halvane::text::Utf8LossyDecoder decoder;
  std::string out = decoder.feed(bytes.substr(0, cut));
  out += decoder.feed(bytes.substr(cut));
  out += decoder.flush();
  return out;
}

std::string byte_by_byte(std::string_view bytes) {
  halvane::text::Utf8LossyDecoder decoder;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += decoder.feed(bytes.substr(i, 1));
  out += decoder.flush();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Encoding& encoding = kEncodings[data[0] % kEncodings.size()];
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto line_end = input.find('\n');
  const std::string_view content_type = input.substr(0, line_end);
  const std::string_view body =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  const std::size_t cut = data[1] % (body.size() + 1);

  const std::string text = halvane::net::decode_text(body, content_type);
  FUZZ_CHECK(is_valid_utf8(text), content_type);
  if (body.starts_with("\xEF\xBB\xBF")) FUZZ_CHECK(text == decode_as(body.substr(3), "UTF-8"), "");

  if (const auto charset = halvane::net::charset_parameter(content_type)) {
    if (const auto name = halvane::net::encoding_for_label(*charset)) {
      // Every standard name but "replacement" is also one of its own labels.
      FUZZ_CHECK(*name == "replacement" || halvane::net::encoding_for_label(*name) == *name,
                 std::string(*name));
    }
  }

  const std::string decoded = decode_as(body, encoding.name);
  FUZZ_CHECK(is_valid_utf8(decoded), encoding.name);
  if (encoding.single_byte) {
    FUZZ_CHECK(code_points(decoded) == body.size(), std::string(encoding.name) + ": " + decoded);
  }
  if (encoding.ascii_compatible && is_printable_ascii(body)) {
    FUZZ_CHECK(decoded == body, std::string(encoding.name) + ": " + decoded);
  }
  if (encoding.name == "replacement")
    FUZZ_CHECK(decoded == (body.empty() ? "" : "\uFFFD"), decoded);

  const std::string lossy = halvane::text::decode_utf8_lossy(body);
  FUZZ_CHECK(is_valid_utf8(lossy), "");
  FUZZ_CHECK(decode_as(body, "UTF-8") == lossy,
             "ICU: " + decode_as(body, "UTF-8") + "\nown: " + lossy);
  FUZZ_CHECK(stream_decode(body, cut) == lossy, "cut at " + std::to_string(cut));
  FUZZ_CHECK(byte_by_byte(body) == lossy, "byte by byte");
  return 0;
}
