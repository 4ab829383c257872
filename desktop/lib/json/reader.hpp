// A strict JSON reader (RFC 8259) over bytes whose errors name the place where reading stopped:
// "<message> at line L column C", the column being the count of bytes read on that line.
//
// Two ways in:
//   - parse(text): the whole text as one nlohmann::json value (objects are maps ordered by key,
//     a repeated key keeps its last value; numbers are unsigned 64-bit, signed 64-bit for
//     negative integers, or double);
//   - Reader: pull primitives, so that a record reader takes its fields in one pass without
//     building a value first.
//
// Strictness: no comments, no trailing commas, no leading zeros or plus signs, no bare words
// but true, false and null, strings of valid UTF-8 without raw control characters, escapes as
// RFC 8259 lists them with surrogates in pairs, nothing but white space after the value.
// Integers that don't fit 64 bits read as doubles; a number too large for a double is an error,
// one too small becomes zero. "-0" reads as the double -0.0.
//
// Nesting: every array or object counts one level; the 128th level is refused with
// "recursion limit exceeded" (127 levels read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "json/error.hpp"

namespace halvane::json {

// The whole text as one value; only white space may follow it.
Result<nlohmann::json> parse(std::string_view text);

// A number as read, with its raw text.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating_point };

  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;  // kind unsigned_integer
  std::int64_t negative_value = 0;   // kind negative_integer (always below zero)
  double float_value = 0;            // kind floating_point
  std::string_view text;             // the bytes of the number in the input
};

// How the number would be named in a type error: integer `7`, floating point `1.5`.
std::string describe(const Number& number);

// What the next byte after white space starts.
enum class Token {
  end,  // nothing but white space is left
  object_start,
  object_end,
  array_start,
  array_end,
  comma,
  colon,
  string,
  number,
  true_literal,
  false_literal,
  null_literal,
  other,  // no JSON token starts with this byte
};

// A value read without building it: scalars are kept, arrays and objects are checked whole and
// skipped.
struct Shallow {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  Number number;
  std::string_view string;  // valid until the reader reads its next string
};

// The reader walks the text once. Positions in errors follow two rules, and every primitive
// below says which one it uses:
//   - error_here: the bytes consumed so far count as read;
//   - error_at_next: the byte that stopped the reader counts as read too (at the end of the
//     text, that is the end).
// Strings returned as string_view point into the text, or into the reader's own buffer when
// escapes had to be resolved; either stays valid until the next string is read.
class Reader {
 public:
  static constexpr int kNestingLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // --- Looking ahead and moving on ---

  // Skips white space (space, tab, line feed, carriage return) and returns the next byte
  // without consuming it; nothing at the end of the text.
  std::optional<char> peek();
  Token peek_token();
  // Consumes one byte, the one peek() returned.
  void advance() { ++index_; }
  std::size_t offset() const { return index_; }

  Position position_here() const;
  Error error_here(std::string message) const;
  Error error_at_next(std::string message) const;

  // --- Whole values ---

  Result<nlohmann::json> read_value();
  // Checks the next value as strictly as read_value (same errors, same positions) and drops it.
  Result<void> skip_value();
  Result<Shallow> read_shallow();
  // Only white space may remain: otherwise "trailing characters", at the next byte.
  Result<void> finish();

  // --- Scalars ---

  // A string, its escapes resolved; anything else is the type error wanting "a string".
  Result<std::string_view> read_string();
  // A number; anything else is the type error wanting "a number".
  Result<Number> read_number();

  // Typed reads: the value must be of the type named; anything else is read far enough to be
  // named and gives "invalid type: <found>, expected <wanted>" (see invalid_type_here).
  Result<bool> read_bool();                                 // wanted: "a boolean"
  Result<std::string> read_text();                          // wanted: "a string"
  Result<std::optional<std::string>> read_optional_text();  // null, or as read_text
  // A non-negative integer below 2^64. A negative integer gives "invalid value: integer `-3`,
  // expected u64"; a number with a fraction or exponent "invalid type: floating point `1.5`,
  // expected u64".
  Result<std::uint64_t> read_u64();

  // The type error for the value that starts at the next byte, wanting `wanted`. Scalars are
  // read so that they can be named, and the error stands just after them; for an array or an
  // object ("sequence", "map") it stands before the opening bracket. A syntax error met while
  // reading the scalar is returned instead.
  Error invalid_type_here(std::string_view wanted);

  // --- Arrays and objects ---
  //
  //   enter()                       the next byte is '[' or '{': counts one nesting level and
  //                                 consumes it
  //   next_element(first)           true before each element, false once ']' is next
  //   end_array()                   consumes ']' and gives the level back
  //   next_key(first)               the next key, or nothing once '}' is next
  //   read_colon()                  the ':' after a key
  //   end_object()                  consumes '}' and gives the level back
  //
  // `first` starts true and is kept by the caller for one array or object. end_array and
  // end_object also tell what stands in the way when they are called early: after `,` they
  // report "trailing comma" or "trailing characters". A record reader that fails for a reason of
  // its own (a missing field, a bad value) calls them once, ignoring the result, and then places
  // its error with error_here, so the position shows how far the record was read.
  Result<void> enter();
  Result<bool> next_element(bool& first);
  Result<void> end_array();
  Result<std::optional<std::string_view>> next_key(bool& first);
  Result<void> read_colon();
  Result<void> end_object();

 private:
  Result<void> read_literal(std::string_view rest);
  Result<std::string_view> string_body(bool keep);
  Result<void> read_escape(bool keep);
  Result<void> read_unicode_escape(bool keep);
  Result<std::uint16_t> read_hex4();
  Result<Number> finish_float(std::size_t begin);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kNestingLimit;
  std::string scratch_;
};

}  // namespace halvane::json
