/*
 * Turns fetched bytes into UTF-8 text. decode_text first looks for a byte order mark. Without one
 * it reads the charset parameter of the content type with MediaTypeReader and maps that label to
 * an encoding name through label_index, which is built from encoding_table. decode_as then picks a
 * decoder: a fixed result for "replacement", a byte mapping for x-user-defined, iconv for
 * ISO-8859-16 and an ICU converter for the rest. It falls back to ICU's UTF-8 decoding when no
 * converter exists or conversion fails. Each lookup table is a function-local static, built once
 * on first use.
 */
#include "net/charset.hpp"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace halvane::net {
namespace {

// One encoding: name is the value that encoding_for_label returns and that decode_as and
// icu_converter_name compare against. labels must be lowercase, because the lookup lowercases its
// input before searching.
struct EncodingLabels {
  std::string_view name;
  std::vector<std::string_view> labels;
};

// Every encoding of the Encoding Standard with all of its labels.
const std::vector<EncodingLabels>& encoding_table() {
  // A function-local static, so the string_views in label_index that point at these literals stay
  // valid for the whole program.
  static const std::vector<EncodingLabels> table = {
      {"UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
        "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
        "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
        "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
        "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk"}},
      {"gb18030", {"gb18030"}},
      {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"}},
      {"EUC-KR",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
        "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", {"x-user-defined"}},
  };
  return table;
}

const std::unordered_map<std::string_view, std::string_view>& label_index() {
  // Built once from the table. emplace keeps the first entry if a label were listed under two
  // encodings.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const auto& encoding : encoding_table()) {
      for (auto label : encoding.labels) map.emplace(label, encoding.name);
    }
    return map;
  }();
  return index;
}

// The ICU converter that decodes each encoding ICU has, chosen to match the standard's
// decoders: Big5 with the Hong Kong extensions, Shift_JIS as Windows-31J, EUC-KR as Windows-949.
std::optional<const char*> icu_converter_name(std::string_view encoding) {
  // Names with no entry here ("replacement", "x-user-defined", "ISO-8859-16") give nullopt;
  // decode_as handles those before asking, and any other unknown name falls back to UTF-8.
  // ISO-8859-8-I shares the ISO-8859-8 converter.
  static const std::unordered_map<std::string_view, const char*> names = {
      {"UTF-8", "UTF-8"},
      {"UTF-16LE", "UTF-16LE"},
      {"UTF-16BE", "UTF-16BE"},
      {"IBM866", "IBM866"},
      {"ISO-8859-2", "ISO-8859-2"},
      {"ISO-8859-3", "ISO-8859-3"},
      {"ISO-8859-4", "ISO-8859-4"},
      {"ISO-8859-5", "ISO-8859-5"},
      {"ISO-8859-6", "ISO-8859-6"},
      {"ISO-8859-7", "ISO-8859-7"},
      {"ISO-8859-8", "ISO-8859-8"},
      {"ISO-8859-8-I", "ISO-8859-8"},
      {"ISO-8859-10", "ISO-8859-10"},
      {"ISO-8859-13", "ISO-8859-13"},
      {"ISO-8859-14", "ISO-8859-14"},
      {"ISO-8859-15", "ISO-8859-15"},
      {"KOI8-R", "KOI8-R"},
      {"KOI8-U", "KOI8-U"},
      {"macintosh", "macintosh"},
      {"windows-874", "windows-874"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1252", "windows-1252"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"windows-1255", "windows-1255"},
      {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"},
      {"windows-1258", "windows-1258"},
      {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"GBK", "GBK"},
      {"gb18030", "gb18030"},
      {"Big5", "Big5-HKSCS"},
      {"EUC-JP", "EUC-JP"},
      {"ISO-2022-JP", "ISO-2022-JP"},
      {"Shift_JIS", "windows-31j"},
      {"EUC-KR", "windows-949"},
  };
  const auto found = names.find(encoding);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

// U+FFFD encoded as UTF-8.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Encodes code points below U+10000 only, in one to three bytes; the callers here pass at most
// U+F7FF. Example: U+F780 becomes EF 9E 80.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Every malformed or unmapped sequence becomes one U+FFFD. ICU's own substitution would write
// U+001A for some legacy code pages.
void substitute_replacement_character(const void* /*context*/, UConverterToUnicodeArgs* args,
                                      const char* /*bytes*/, int32_t /*length*/,
                                      UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this for reset, close and clone, whose reasons sort after UCNV_IRREGULAR; those
  // calls write nothing. Clearing the error lets conversion go on past the bad bytes.
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Lets unique_ptr close each converter on every return path, including the early nullopt returns.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Returns nullopt only when a converter can't be opened or set up, or ICU reports a failure.
// Malformed input doesn't fail, because the callback replaces it.
std::optional<std::string> decode_with_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converter_name, &error));
  if (U_FAILURE(error) || !converter) return std::nullopt;
  // Must be installed before any conversion so that ICU's default substitution is never used.
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr,
                      &error);
  if (U_FAILURE(error)) return std::nullopt;
  // The target side: ucnv_convertEx decodes into UTF-16 in the pivot, then encodes that as UTF-8
  // into piece.
  std::unique_ptr<UConverter, ConverterCloser> utf8(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error) || !utf8) return std::nullopt;

  // ICU takes no more than 2 GiB in one call, so the bytes go in slices and the text comes out
  // in pieces; the converters carry a character split between two slices over.
  constexpr std::size_t slice = std::size_t{1} << 20;
  // The pivot and both of its pointers live across calls, so UTF-16 units left in the pivot when a
  // call stops are carried into the next call.
  std::array<UChar, 4096> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  std::vector<char> piece(std::size_t{64} * 1024);
  std::string out;
  // A first guess at the output size, 1.5 times the input; append grows it if needed.
  out.reserve(bytes.size() + bytes.size() / 2);
  const char* source = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  // Reset is passed as true only on the first call. Resetting later would drop the state carried
  // between slices.
  for (bool first = true;; first = false) {
    // Recomputed from wherever the previous call left source, so after an overflow the next slice
    // starts at the first unconverted byte.
    const char* const slice_end = source + std::min<std::size_t>(end - source, slice);
    // Flush is passed only for the slice that reaches the end. With empty input, the first call is
    // also the last.
    const bool last = slice_end == end;
    char* target = piece.data();
    error = U_ZERO_ERROR;
    ucnv_convertEx(utf8.get(), converter.get(), &target, piece.data() + piece.size(), &source,
                   slice_end, pivot.data(), &pivot_source, &pivot_target,
                   pivot.data() + pivot.size(), static_cast<UBool>(first), static_cast<UBool>(last),
                   &error);
    // Whatever was written is kept, whether or not the piece overflowed.
    out.append(piece.data(), static_cast<std::size_t>(target - piece.data()));
    // Not a failure: ICU stopped because piece was full. The next pass gets a fresh piece and
    // continues the same input.
    if (error == U_BUFFER_OVERFLOW_ERROR) continue;  // the piece was full: go on with the slice
    if (U_FAILURE(error)) return std::nullopt;
    if (last) return out;
  }
}

// ICU's data has no ISO-8859-16; the C library's converter has, and maps every byte.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const char* charset) {
  iconv_t converter = iconv_open("UTF-8", charset);
  // iconv_open signals failure with (iconv_t)-1.
  if (reinterpret_cast<std::intptr_t>(converter) == -1) return std::nullopt;
  // Each single-byte input character needs at most three UTF-8 bytes, so one iconv call always has
  // room. Example: 10 input bytes give a 46-byte buffer.
  std::string out(bytes.size() * 3 + 16, '\0');
  // iconv's signature takes char**, but it only reads the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* target = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(converter, &in, &in_left, &target, &out_left);
  iconv_close(converter);
  // On a conversion error, nullopt makes decode_as retry the bytes as UTF-8.
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  // Drops the unused tail of the buffer.
  out.resize(out.size() - out_left);
  return out;
}

// ASCII bytes stay as they are; bytes 0x80 to 0xFF map to U+F780 to U+F7FF. Example: 0x80 becomes
// U+F780 (EF 9E 80) and 0xFF becomes U+F7FF.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + (byte - 0x80));
  }
  return out;
}

// The five bytes trimmed from both ends of a label: tab, line feed, form feed, carriage return and
// space.
bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Changes ASCII letters only and leaves bytes of 0x80 and above alone, so the result never depends
// on the locale.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Media types as HTTP defines them:
//   type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
class MediaTypeReader {
 public:
  explicit MediaTypeReader(std::string_view text) : text_(text) {}

  // Returns the first charset parameter's value. It gives nullopt when there is none, or when the
  // type, subtype or any parameter, even one after the charset, is malformed. White space is
  // allowed only around ';', so "charset= utf-8" fails. Example: text/html; charset="UTF-8" gives
  // UTF-8.
  std::optional<std::string> charset() {
    skip_whitespace();
    if (!token() || !literal('/') || !token()) return std::nullopt;
    std::optional<std::string> charset;
    for (;;) {
      skip_whitespace();
      if (at_end()) return charset;
      if (!literal(';')) return std::nullopt;
      skip_whitespace();
      // Empty parameters are skipped, so "text/plain;;charset=x" and a trailing ';' are both
      // accepted.
      if (at_end() || peek() == ';') continue;
      const auto name = token();
      if (!name || !literal('=')) return std::nullopt;
      // A value is quoted only if it starts with '"'; otherwise it must be a non-empty token.
      auto value = at_end() || peek() != '"' ? token_value() : quoted_string();
      if (!value) return std::nullopt;
      // Only the first charset is kept. Later ones are still parsed and can still make the whole
      // result nullopt.
      if (!charset && equals_ignoring_case(*name, "charset")) charset = std::move(*value);
    }
  }

 private:
  // The token characters HTTP allows: letters, digits and the listed symbols.
  static bool is_token_char(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  }

  bool at_end() const { return position_ >= text_.size(); }
  // Must be called only when at_end() is false.
  char peek() const { return text_[position_]; }

  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++position_;
  }

  bool literal(char c) {
    if (at_end() || peek() != c) return false;
    ++position_;
    return true;
  }

  std::optional<std::string_view> token() {
    const std::size_t start = position_;
    while (!at_end() && is_token_char(peek())) ++position_;
    if (position_ == start) return std::nullopt;
    return text_.substr(start, position_ - start);
  }

  std::optional<std::string> token_value() {
    auto value = token();
    if (!value) return std::nullopt;
    return std::string(*value);
  }

  // Called with position_ on the opening quote. A backslash takes the next byte literally. Control
  // bytes other than tab are refused, while bytes of 0x80 and above pass. Example: "a\"b" reads as
  // a"b.
  std::optional<std::string> quoted_string() {
    ++position_;  // the opening quote
    std::string value;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(peek());
      ++position_;
      if (c == '"') return value;
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        const auto escaped = static_cast<unsigned char>(peek());
        if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7F)) return std::nullopt;
        value += static_cast<char>(escaped);
        ++position_;
      } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
        value += static_cast<char>(c);
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

// Trims, lowercases ASCII and looks the label up. Example: " UTF8 " becomes "utf8", which gives
// "UTF-8". The returned view points into the static table.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  std::string lower;
  lower.reserve(label.size());
  for (char c : label) lower += ascii_lower(c);
  const auto& index = label_index();
  const auto found = index.find(lower);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> charset_parameter(std::string_view content_type) {
  return MediaTypeReader(content_type).charset();
}

// Never fails. If even the UTF-8 fallback can't decode the bytes, the result is an empty string.
std::string decode_as(std::string_view bytes, std::string_view encoding) {
  if (encoding == "replacement") {
    // Encodings that can't be decoded safely: any content at all reads as one U+FFFD.
    return bytes.empty() ? std::string() : std::string(replacement_character);
  }
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  std::optional<std::string> decoded;
  if (encoding == "ISO-8859-16") {
    decoded = decode_with_iconv(bytes, "ISO-8859-16");
  } else if (auto converter = icu_converter_name(encoding)) {
    decoded = decode_with_icu(bytes, *converter);
  }
  // Reached for names with no converter and for conversions that returned nullopt; both are
  // retried as UTF-8.
  if (!decoded) decoded = decode_with_icu(bytes, "UTF-8");
  return decoded ? std::move(*decoded) : std::string();
}

// A byte order mark wins over the content type and is removed before decoding. Example: FF FE 41
// 00 decodes as UTF-16LE to "A".
std::string decode_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_as(bytes.substr(3), "UTF-8");
  if (bytes.starts_with("\xFF\xFE")) return decode_as(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return decode_as(bytes.substr(2), "UTF-16BE");
  // Used when the content type has no charset parameter, the type can't be parsed, or the label is
  // unknown.
  std::string_view encoding = "UTF-8";
  if (auto charset = charset_parameter(content_type)) {
    if (auto known = encoding_for_label(*charset)) encoding = *known;
  }
  return decode_as(bytes, encoding);
}

}  // namespace halvane::net
