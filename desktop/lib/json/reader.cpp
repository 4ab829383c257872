/*
 * A recursive-descent JSON reader over a string_view. Reader keeps an index into the text, and
 * each call reads one piece of syntax and moves the index past it, returning a Result whose Error
 * holds the message and the line and column reached. Strings are checked as UTF-8 and come back as
 * views: into the text when they hold no escape, or else into scratch_, which the next string read
 * overwrites. Arrays and objects are read as enter, then a loop of next_element or next_key with
 * read_colon, then end_array or end_object, with remaining_depth_ counting nesting. parse builds
 * an nlohmann::json tree from one value and then rejects anything after it.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace halvane::json {

namespace {

// The error messages of the reader; Error adds " at line L column C" to each.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Only these four bytes count as white space, so a form feed or a non-breaking space is content
// and fails as an unexpected character.
bool is_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for a non-hex character; read_hex4 records the failure first and then masks the -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, bytes + i, 8);
      // If any of the eight bytes has its top bit set, the word loop stops and the bytes from i on
      // are checked one sequence at a time. memcpy reads the word without any alignment
      // requirement.
      if ((chunk & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // bounds of the second byte, which exclude overlong forms,
    unsigned char high = 0xBF;  // surrogates and code points above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 needs A0 or more next so that no three-byte form encodes a value below U+0800; ED
      // capped at 9F keeps out U+D800 to U+DFFF, since ED A0 80 would be U+D800.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 needs 90 or more to rule out overlong four-byte forms, and F4 capped at 8F keeps values
      // at or below U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the segment is invalid.
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0u) != 0x80u) return false;
    }
    i += length;
  }
  return true;
}

// Writes one code point as one to four UTF-8 bytes: 0xE9 gives C3 A9, because 0xE9 >> 6 is 3 and
// 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// For a number that a double can't hold: true when it is too large (an error), false when it
// is too small (it reads as zero). `text` is a well-formed JSON number.
bool is_too_large(std::string_view text) {
  // Skips a leading minus; only the size of the number matters here.
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  // The decimal exponent of the first significant digit, before the explicit exponent.
  long long lead = 0;
  bool found = false;
  long long integer_digits = 0;
  // Counts integer digits from the first non-zero one on, so for "00123" lead becomes 2.
  while (i < text.size() && is_digit(text[i])) {
    if (found || text[i] != '0') {
      found = true;
      ++integer_digits;
    }
    ++i;
  }
  if (found) {
    lead = integer_digits - 1;
  } else if (i < text.size() && text[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < text.size() && text[i] == '0') {
      ++zeros;
      ++i;
    }
    // For "0.0001" the first significant digit sits at 10^-4: three zeros give lead -4.
    lead = -(zeros + 1);
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
      negative = text[i] == '-';
      ++i;
    }
    constexpr long long kCap = 1'000'000'000'000LL;  // far beyond any double, safe from overflow
    // Clamping at every step keeps exponent * 10 + 9 far inside long long, however many digits the
    // exponent has.
    for (; i < text.size(); ++i) exponent = std::min(kCap, exponent * 10 + (text[i] - '0'));
    if (negative) exponent = -exponent;
  }
  // Called only after from_chars found the value out of range. An overflow puts the first digit's
  // exponent in the hundreds and an underflow in the minus hundreds, so the sign of the sum
  // separates them: "1e400" gives 400, "0.0001e-330" gives -334.
  return lead + exponent > 0;
}

Position position_of(std::string_view text, std::size_t index) {
  const std::string_view read = text.substr(0, index);
  const std::size_t last_line_feed = read.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  const auto line_feeds = std::count(read.begin(), read.begin() + line_start, '\n');
  return Position{static_cast<std::size_t>(line_feeds) + 1, index - line_start};
}

}  // namespace

// Uses the same phrases as the nlohmann::json overload, so both paths word errors alike.
std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      return describe_unsigned(number.unsigned_value);
    case Number::Kind::negative_integer:
      return describe_signed(number.negative_value);
    case Number::Kind::floating_point:
      return describe_float(number.float_value);
  }
  // Reached only for a kind outside the three listed.
  return describe_float(number.float_value);
}

Result<nlohmann::json> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  // The first failure is passed on as it is.
  if (!value) return value;
  if (auto rest = reader.finish(); !rest) return fail(std::move(rest).error());
  return value;
}

// --- Looking ahead ---

std::optional<char> Reader::peek() {
  // Moves index_ past white space as a side effect, but leaves the returned character unread;
  // later positions and number starts therefore sit after the skipped white space.
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (!is_white_space(c)) return c;
    ++index_;
  }
  return std::nullopt;
}

// Classifies by the first byte only: 't' gives true_literal even if "rue" does not follow.
Token Reader::peek_token() {
  const auto next = peek();
  if (!next) return Token::end;
  switch (*next) {
    case '{':
      return Token::object_start;
    case '}':
      return Token::object_end;
    case '[':
      return Token::array_start;
    case ']':
      return Token::array_end;
    case ',':
      return Token::comma;
    case ':':
      return Token::colon;
    case '"':
      return Token::string;
    case 't':
      return Token::true_literal;
    case 'f':
      return Token::false_literal;
    case 'n':
      return Token::null_literal;
    default:
      // Any other byte, including '+' or a quote mark other than '"', is Token::other.
      return *next == '-' || is_digit(*next) ? Token::number : Token::other;
  }
}

Position Reader::position_here() const {
  return position_of(text_, index_);
}

Error Reader::error_here(std::string message) const {
  return Error(std::move(message), position_of(text_, index_));
}

// Points one byte past index_, at the offending byte's end, clamped to the text length so that at
// end of input the column is the last one: in "[1,]" the trailing comma error lands at column 4.
Error Reader::error_at_next(std::string message) const {
  return Error(std::move(message), position_of(text_, std::min(text_.size(), index_ + 1)));
}

// --- Whole values ---

Result<nlohmann::json> Reader::read_value() {
  const auto next = peek();
  // Empty or all-white-space input ends up here.
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  switch (*next) {
    case 'n': {
      ++index_;
      // The first letter was consumed here; read_literal checks the rest.
      if (auto ok = read_literal("ull"); !ok) return fail(std::move(ok).error());
      return nlohmann::json(nullptr);
    }
    case 't': {
      ++index_;
      if (auto ok = read_literal("rue"); !ok) return fail(std::move(ok).error());
      return nlohmann::json(true);
    }
    case 'f': {
      ++index_;
      if (auto ok = read_literal("alse"); !ok) return fail(std::move(ok).error());
      return nlohmann::json(false);
    }
    case '"': {
      ++index_;
      // The view may point into scratch_, so it is copied into a std::string at once, before any
      // other string is read.
      auto text = string_body(true);
      if (!text) return fail(std::move(text).error());
      return nlohmann::json(std::string(*text));
    }
    case '[': {
      // enter consumes the '[' and counts one level of nesting.
      if (auto ok = enter(); !ok) return fail(std::move(ok).error());
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        auto element = read_value();
        // A failing element is passed on unchanged.
        if (!element) return element;
        array.push_back(std::move(*element));
      }
      if (auto ok = end_array(); !ok) return fail(std::move(ok).error());
      return array;
    }
    case '{': {
      if (auto ok = enter(); !ok) return fail(std::move(ok).error());
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      while (true) {
        auto key = next_key(first);
        if (!key) return fail(std::move(key).error());
        if (!*key) break;
        // The key view may point into scratch_, which the member's own strings would overwrite, so
        // it is copied before read_value runs.
        std::string name(**key);
        if (auto ok = read_colon(); !ok) return fail(std::move(ok).error());
        auto member = read_value();
        if (!member) return member;
        object[std::move(name)] = std::move(*member);  // a repeated key keeps its last value
      }
      if (auto ok = end_object(); !ok) return fail(std::move(ok).error());
      return object;
    }
    default:
      // A JSON number starts with '-' or a digit; a leading '+' or '.' falls through to "expected
      // value".
      if (*next == '-' || is_digit(*next)) {
        auto number = read_number();
        if (!number) return fail(std::move(number).error());
        switch (number->kind) {
          case Number::Kind::unsigned_integer:
            return nlohmann::json(number->unsigned_value);
          case Number::Kind::negative_integer:
            return nlohmann::json(number->negative_value);
          case Number::Kind::floating_point:
            return nlohmann::json(number->float_value);
        }
      }
      return fail(error_at_next(std::string(kExpectedValue)));
  }
}

// Follows the same grammar and errors as read_value, but builds nothing.
Result<void> Reader::skip_value() {
  const auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  switch (*next) {
    case 'n':
      ++index_;
      return read_literal("ull");
    case 't':
      ++index_;
      return read_literal("rue");
    case 'f':
      ++index_;
      return read_literal("alse");
    case '"': {
      ++index_;
      // keep false: the string is still checked, escapes and UTF-8 included, but nothing is copied
      // into scratch_.
      auto text = string_body(false);
      if (!text) return fail(std::move(text).error());
      return {};
    }
    case '[': {
      if (auto ok = enter(); !ok) return ok;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        if (auto ok = skip_value(); !ok) return ok;
      }
      return end_array();
    }
    case '{': {
      if (auto ok = enter(); !ok) return ok;
      bool first = true;
      while (true) {
        auto key = next_key(first);
        if (!key) return fail(std::move(key).error());
        if (!*key) break;
        if (auto ok = read_colon(); !ok) return ok;
        if (auto ok = skip_value(); !ok) return ok;
      }
      return end_object();
    }
    default:
      if (*next == '-' || is_digit(*next)) {
        auto number = read_number();
        if (!number) return fail(std::move(number).error());
        return {};
      }
      return fail(error_at_next(std::string(kExpectedValue)));
  }
}

// Reads one level: scalars are read in full, and an array or object is skipped to its end with
// only its kind kept.
Result<Shallow> Reader::read_shallow() {
  const auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  Shallow value;
  switch (*next) {
    case 'n':
      ++index_;
      if (auto ok = read_literal("ull"); !ok) return fail(std::move(ok).error());
      value.kind = Shallow::Kind::null;
      return value;
    case 't':
      ++index_;
      if (auto ok = read_literal("rue"); !ok) return fail(std::move(ok).error());
      value.kind = Shallow::Kind::boolean;
      value.boolean = true;
      return value;
    case 'f':
      ++index_;
      if (auto ok = read_literal("alse"); !ok) return fail(std::move(ok).error());
      value.kind = Shallow::Kind::boolean;
      return value;
    case '"': {
      ++index_;
      auto text = string_body(true);
      if (!text) return fail(std::move(text).error());
      value.kind = Shallow::Kind::string;
      value.string = *text;
      return value;
    }
    case '[':
    case '{':
      if (auto ok = skip_value(); !ok) return fail(std::move(ok).error());
      // *next still holds the opening bracket read before skip_value moved the index.
      value.kind = *next == '[' ? Shallow::Kind::array : Shallow::Kind::object;
      return value;
    default:
      if (*next == '-' || is_digit(*next)) {
        auto number = read_number();
        if (!number) return fail(std::move(number).error());
        value.kind = Shallow::Kind::number;
        value.number = *number;
        return value;
      }
      return fail(error_at_next(std::string(kExpectedValue)));
  }
}

Result<void> Reader::finish() {
  // Any non-white-space byte after the value fails; trailing white space passes.
  if (peek()) return fail(error_at_next(std::string(kTrailingCharacters)));
  return {};
}

// --- Scalars ---

Result<void> Reader::read_literal(std::string_view rest) {
  for (const char expected : rest) {
    // Input cut off inside a literal, e.g. "tr", is an EOF error.
    if (index_ == text_.size()) return fail(error_here(std::string(kEofValue)));
    // The index moves past the wrong byte before error_here, so in "nul1" the error lands at
    // column 4, after the '1'.
    if (text_[index_++] != expected) return fail(error_here(std::string(kExpectedIdent)));
  }
  return {};
}

Result<std::string_view> Reader::read_string() {
  // A value of another type is consumed and named in the error by invalid_type_here.
  if (peek() != '"') return fail(invalid_type_here("a string"));
  ++index_;
  return string_body(true);
}

// Reads the rest of a string whose opening quotation mark is consumed. With `keep` false the
// text is checked but not collected (the result is then empty).
Result<std::string_view> Reader::string_body(bool keep) {
  // Clearing scratch_ ends the life of any view returned by an earlier string read.
  scratch_.clear();
  // Becomes true at the first escape; from then on the result has to be put together in scratch_.
  bool copied = false;
  // Escapes add only valid UTF-8 and never split a sequence, so checking the raw segments is
  // checking the whole string. Bad UTF-8 is reported once the string has been read.
  bool valid = true;
  std::size_t start = index_;
  while (true) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      // Stops at the closing quote, a backslash or a raw control byte; bytes of 0x80 and above
      // pass and are checked with the rest of the segment.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    // An unterminated string, including one that ends right after a backslash's decoded escape.
    if (index_ == text_.size()) return fail(error_here(std::string(kEofString)));
    const std::string_view segment = text_.substr(start, index_ - start);
    valid = valid && is_valid_utf8(segment);
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      // Invalid UTF-8 is reported at the closing quote, after the whole string has been read.
      if (!valid) return fail(error_here(std::string(kInvalidCodePoint)));
      if (!keep) return std::string_view();
      // No escapes: a view into the text itself, with no copy.
      if (!copied) return segment;
      scratch_.append(segment);
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      // The raw segment goes in before the escape's decoded bytes so that the order is kept.
      if (keep) scratch_.append(segment);
      copied = true;
      ++index_;
      if (auto ok = read_escape(keep); !ok) return fail(std::move(ok).error());
      start = index_;
      continue;
    }
    // A raw control byte such as a tab is not allowed in a JSON string; the index moves past it so
    // the error points after it.
    ++index_;
    return fail(error_here(std::string(kControlCharacter)));
  }
}

Result<void> Reader::read_escape(bool keep) {
  // A backslash as the last byte of the text.
  if (index_ == text_.size()) return fail(error_here(std::string(kEofString)));
  const char c = text_[index_++];
  char decoded = 0;
  switch (c) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      return read_unicode_escape(keep);
    default:
      return fail(error_here(std::string(kInvalidEscape)));
  }
  if (keep) scratch_ += decoded;
  return {};
}

Result<std::uint16_t> Reader::read_hex4() {
  // Fewer than four characters left: the index jumps to the end, so the error position is the end
  // of the text.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(error_here(std::string(kEofString)));
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[index_ + k]);
    valid = valid && digit >= 0;
    value = static_cast<std::uint16_t>((value << 4) | (digit & 0xF));
  }
  index_ += 4;
  if (!valid) return fail(error_here(std::string(kInvalidEscape)));
  return value;
}

// After "\u": one code point, or a surrogate pair written as two escapes.
Result<void> Reader::read_unicode_escape(bool keep) {
  auto first = read_hex4();
  if (!first) return fail(std::move(first).error());
  const std::uint16_t unit = *first;
  // A trailing surrogate with no leading one before it.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(error_here(std::string(kInvalidCodePoint)));
  // Not a surrogate: the code point is written as it is.
  if (unit < 0xD800 || unit > 0xDBFF) {
    if (keep) append_utf8(scratch_, unit);
    return {};
  }
  // A leading surrogate: "\u" and a trailing one must follow.
  for (const char expected : {'\\', 'u'}) {
    if (index_ == text_.size()) return fail(error_here(std::string(kEofString)));
    if (text_[index_++] != expected) return fail(error_here(std::string(kLoneLeadingSurrogate)));
  }
  auto second = read_hex4();
  if (!second) return fail(std::move(second).error());
  if (*second < 0xDC00 || *second > 0xDFFF) {
    return fail(error_here(std::string(kLoneLeadingSurrogate)));
  }
  if (keep) {
    // Combines the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    append_utf8(scratch_, 0x10000u + ((static_cast<std::uint32_t>(unit) - 0xD800u) << 10) +
                              (static_cast<std::uint32_t>(*second) - 0xDC00u));
  }
  return {};
}

Result<Number> Reader::read_number() {
  const auto next = peek();
  // Anything that cannot start a number is consumed and named by invalid_type_here.
  if (!next || (*next != '-' && !is_digit(*next))) return fail(invalid_type_here("a number"));
  // begin includes the minus sign, so Number::text and the float path see the whole number.
  const std::size_t begin = index_;
  const bool negative = *next == '-';
  if (negative) ++index_;

  // "-" alone at the end of the text.
  if (index_ == text_.size()) return fail(error_here(std::string(kEofValue)));
  const char lead = text_[index_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (lead == '0') {
    // JSON forbids leading zeros: "01" is invalid, but "0", "0.5" and "0e1" are not.
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return fail(error_at_next(std::string(kInvalidNumber)));
    }
  } else if (is_digit(lead)) {
    significand = static_cast<std::uint64_t>(lead - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (index_ < text_.size() && is_digit(text_[index_])) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Checks significand * 10 + digit <= 2^64 - 1 without overflowing: 18446744073709551615
      // still fits, and 18446744073709551616 turns into a float.
      if (significand > (kMax - digit) / 10) {
        is_float = true;  // beyond 64 bits: the rest of the digits go to the double
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
        break;
      }
      significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    // A minus sign not followed by a digit, as in "-x".
    return fail(error_here(std::string(kInvalidNumber)));
  }

  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    const std::size_t digits = index_;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    // "1." needs at least one fraction digit; at the end of the text this is an EOF error instead.
    if (index_ == digits) {
      return fail(error_at_next(std::string(index_ < text_.size() ? kInvalidNumber : kEofValue)));
    }
    is_float = true;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    // The exponent needs at least one digit after the optional sign: "1e" and "1e+" fail.
    if (index_ == text_.size()) return fail(error_here(std::string(kEofValue)));
    if (!is_digit(text_[index_++])) return fail(error_here(std::string(kInvalidNumber)));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    is_float = true;
  }

  // The float path parses the whole text again from begin, so the significand gathered above is
  // not used.
  if (is_float) return finish_float(begin);
  Number number;
  number.text = text_.substr(begin, index_ - begin);
  if (!negative) {
    number.kind = Number::Kind::unsigned_integer;
    number.unsigned_value = significand;
    return number;
  }
  // 2^63 is the magnitude of INT64_MIN; it is set directly because negating 2^63 as a signed value
  // would overflow.
  constexpr auto kNegativeLimit = static_cast<std::uint64_t>(1) << 63;
  // "-0" becomes the double -0.0 so its sign is kept, and "-9223372036854775809" becomes a double.
  if (significand == 0 || significand > kNegativeLimit) {
    return finish_float(begin);  // -0, or below the signed 64-bit range
  }
  number.kind = Number::Kind::negative_integer;
  number.negative_value = significand == kNegativeLimit ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(significand);
  return number;
}

Result<Number> Reader::finish_float(std::size_t begin) {
  Number number;
  number.kind = Number::Kind::floating_point;
  number.text = text_.substr(begin, index_ - begin);
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  double value = 0;
  // from_chars takes the leading '-' itself; the text has no '+' because the grammar above never
  // lets one through.
  const auto [end, ec] = std::from_chars(first, last, value);
  // On out of range, from_chars leaves value unassigned, so the result is set here: an error for
  // overflow, a signed zero for underflow.
  if (ec == std::errc::result_out_of_range) {
    if (is_too_large(number.text)) return fail(error_here(std::string(kNumberOutOfRange)));
    value = number.text[0] == '-' ? -0.0 : 0.0;
  }
  (void)end;  // the text is a complete, well-formed number
  number.float_value = value;
  return number;
}

Result<bool> Reader::read_bool() {
  const auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  if (*next == 't') {
    ++index_;
    if (auto ok = read_literal("rue"); !ok) return fail(std::move(ok).error());
    return true;
  }
  if (*next == 'f') {
    ++index_;
    if (auto ok = read_literal("alse"); !ok) return fail(std::move(ok).error());
    return false;
  }
  return fail(invalid_type_here("a boolean"));
}

Result<std::string> Reader::read_text() {
  const auto next = peek();
  // Checked first so that empty input reports EOF rather than "expected value" from
  // invalid_type_here.
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  auto text = read_string();
  if (!text) return fail(std::move(text).error());
  // Copied because the view may point into scratch_.
  return std::string(*text);
}

Result<std::optional<std::string>> Reader::read_optional_text() {
  // "null" gives an empty optional; any other value has to be a string.
  if (peek() == 'n') {
    ++index_;
    if (auto ok = read_literal("ull"); !ok) return fail(std::move(ok).error());
    return std::optional<std::string>();
  }
  auto text = read_text();
  if (!text) return fail(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::uint64_t> Reader::read_u64() {
  const auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  // A non-number such as "true" gives "invalid type: boolean `true`, expected u64".
  if (*next != '-' && !is_digit(*next)) return fail(invalid_type_here("u64"));
  auto number = read_number();
  if (!number) return fail(std::move(number).error());
  switch (number->kind) {
    case Number::Kind::unsigned_integer:
      return number->unsigned_value;
    case Number::Kind::negative_integer:
      // "-3" gives "invalid value: integer `-3`, expected u64"; the type is right, the range is
      // not.
      return fail(error_here(invalid_value(describe_signed(number->negative_value), "u64")));
    case Number::Kind::floating_point:
      break;
  }
  // Any float, including integers above 2^64 - 1 and "-0", is a type error: "1.5" gives "invalid
  // type: floating point `1.5`, expected u64".
  return fail(error_here(invalid_type(describe_float(number->float_value), "u64")));
}

// Consumes a scalar before naming it, so the error points after it; arrays and objects are not
// consumed and the error stays at their opening bracket.
Error Reader::invalid_type_here(std::string_view wanted) {
  // At the end of the text the '\0' falls to the default branch and gives "expected value".
  const char next = peek().value_or('\0');
  std::string found;
  switch (next) {
    case 'n':
    case 't':
    case 'f': {
      ++index_;
      const std::string_view rest = next == 'n' ? "ull" : next == 't' ? "rue" : "alse";
      // A malformed literal reports its own error instead of the type error.
      if (auto ok = read_literal(rest); !ok) return std::move(ok).error();
      found = next == 'n' ? "null" : next == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++index_;
      auto text = string_body(true);
      if (!text) return std::move(text).error();
      found = describe_string(*text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      // A byte that starts no JSON value gives "expected value" instead.
      if (next != '-' && !is_digit(next)) return error_at_next(std::string(kExpectedValue));
      auto number = read_number();
      if (!number) return std::move(number).error();
      found = describe(*number);
    }
  }
  return error_here(invalid_type(found, wanted));
}

// --- Arrays and objects ---

Result<void> Reader::enter() {
  // The depth counts down and is restored by end_array and end_object; the bracket is consumed
  // only if the limit is not reached.
  if (--remaining_depth_ == 0) return fail(error_at_next(std::string(kRecursionLimit)));
  ++index_;
  return {};
}

Result<bool> Reader::next_element(bool& first) {
  auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofList)));
  // The ']' is left for end_array to consume.
  if (*next == ']') return false;
  // first is owned by the caller and starts true; no comma is wanted before the first element.
  if (first) {
    first = false;
    return true;
  }
  // A missing separator, as in "[1 2]".
  if (*next != ',') return fail(error_at_next(std::string(kExpectedListCommaOrEnd)));
  ++index_;
  next = peek();
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  // "[1,]".
  if (*next == ']') return fail(error_at_next(std::string(kTrailingComma)));
  return true;
}

Result<void> Reader::end_array() {
  auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofList)));
  if (*next == ']') {
    ++index_;
    // Leaving the array gives back the level taken by enter.
    ++remaining_depth_;
    return {};
  }
  if (*next == ',') {
    ++index_;
    next = peek();
    // A comma followed by ']' is reported as a trailing comma, anything else as trailing
    // characters.
    return fail(error_at_next(std::string(next == ']' ? kTrailingComma : kTrailingCharacters)));
  }
  return fail(error_at_next(std::string(kTrailingCharacters)));
}

Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
  auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofObject)));
  if (*next == '}') return std::optional<std::string_view>();
  // A comma is accepted only between members; "{,}" fails as a missing key.
  if (*next == ',' && !first) {
    ++index_;
    next = peek();
  } else if (first) {
    first = false;
  } else {
    // A missing comma, as in {"a":1 "b":2}.
    return fail(error_at_next(std::string(kExpectedObjectCommaOrEnd)));
  }
  if (!next) return fail(error_at_next(std::string(kEofValue)));
  if (*next == '"') {
    ++index_;
    // The key may point into scratch_ and stays valid only until the next string is read.
    auto key = string_body(true);
    if (!key) return fail(std::move(key).error());
    return std::optional<std::string_view>(*key);
  }
  // "{"a":1,}".
  if (*next == '}') return fail(error_at_next(std::string(kTrailingComma)));
  return fail(error_at_next(std::string(kKeyMustBeString)));
}

Result<void> Reader::read_colon() {
  const auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofObject)));
  if (*next != ':') return fail(error_at_next(std::string(kExpectedColon)));
  ++index_;
  return {};
}

Result<void> Reader::end_object() {
  const auto next = peek();
  if (!next) return fail(error_at_next(std::string(kEofObject)));
  if (*next == '}') {
    ++index_;
    // Leaving the object gives back the level taken by enter.
    ++remaining_depth_;
    return {};
  }
  return fail(error_at_next(std::string(*next == ',' ? kTrailingComma : kTrailingCharacters)));
}

}  // namespace halvane::json
