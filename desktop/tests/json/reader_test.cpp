/*
 * Tests the JSON parser and its pull Reader. parse turns a whole document into a nlohmann::json
 * value or an error that names a line and a column. Reader walks a document token by token,
 * reading keys, typed values and skipped values, and reports errors at the same places parse does.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using halvane::json::Number;
using halvane::json::parse;
using halvane::json::Reader;
using halvane::json::Token;
using nlohmann::json;

struct ErrorCase {
  std::string input;
  std::string error;
};

// A parse that succeeds where an error was expected shows up as "parsed: " plus its dump, so the
// mismatch reports the value.
std::string parse_error(const std::string& input) {
  auto value = parse(input);
  return value ? "parsed: " + value->dump() : value.error().text();
}

// Column = bytes read on the line when reading stopped. An error found on peeking at a byte
// counts that byte as read; one found after consuming stands after the consumed bytes.
TEST(JsonParse, SyntaxErrorsNameTheirPlace) {
  // For example, "[1 2]" fails on peeking at '2', the fourth byte, so the column is 4. "[1,2" hits
  // the end after four bytes.
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[nan]", "expected ident at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":1}x)", "trailing characters at line 1 column 8"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // no byte-order mark
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(parse_error(input), error) << input;
}

TEST(JsonParse, NumberErrors) {
  // "01" fails on the second digit at column 2. "1e400" fails only after all five bytes are
  // consumed. "[1.]" fails on peeking at ']' at column 4.
  const std::vector<ErrorCase> cases = {
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"123456789012345678901234567890e300", "number out of range at line 1 column 34"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(parse_error(input), error) << input;
}

TEST(JsonParse, StringErrors) {
  // Invalid UTF-8 is reported once the closing quote is read, at that quote's column. A string
  // with no closing quote reports EOF instead. A lone leading surrogate is reported after whatever
  // follows it is read.
  const std::vector<ErrorCase> cases = {
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"(["\u12G4"])", "invalid escape at line 1 column 8"},
      {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800\n")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},              // cut short
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // > U+10FFFF
      {"\"\xFF\\n\"", "invalid unicode code point at line 1 column 5"},  // before an escape
      {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(parse_error(input), error) << input;
}

TEST(JsonParse, PositionsCountLinesByLineFeedOnly) {
  const std::vector<ErrorCase> cases = {
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"[1,\r\n2 3]", "expected `,` or `]` at line 2 column 3"},
      {"[1,\r2 3]", "expected `,` or `]` at line 1 column 7"},
      {"\n\n\n  x", "expected value at line 4 column 3"},
      {"{\n\"a\":1,\n}", "trailing comma at line 3 column 1"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(parse_error(input), error) << input;
}

TEST(JsonParse, ErrorCarriesItsPartsSeparately) {
  auto value = parse("[\n  1,\n  2,]");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), "trailing comma");
  EXPECT_EQ(value.error().line(), 3u);
  EXPECT_EQ(value.error().column(), 5u);
  // text joins the parts as "<message> at line <line> column <column>".
  EXPECT_EQ(value.error().text(), "trailing comma at line 3 column 5");
}

TEST(JsonParse, NestingStopsAtTheHundredTwentyEighthLevel) {
  // 127 nested arrays are accepted. The 128th opening bracket, at column 128, is refused.
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest_allowed));
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // Objects count toward the same depth as arrays.
  EXPECT_EQ(parse_error(std::string(127, '[') + "{}"),
            "recursion limit exceeded at line 1 column 128");
  // Depth is given back when a container closes: siblings don't add up.
  std::string wide = "[";
  // 300 siblings, each 101 deep counting the outer array, pass only if each closing bracket gives
  // its depth back.
  for (int i = 0; i < 300; ++i) wide += std::string(100, '[') + std::string(100, ']') + ",";
  wide += "1]";
  EXPECT_TRUE(parse(wide));
}

TEST(JsonParse, Values) {
  EXPECT_EQ(parse(R"( {"a" : [ true , false , null ], "s":"x"} )")->dump(),
            R"({"a":[true,false,null],"s":"x"})");
  // Objects are maps ordered by key; a repeated key keeps its last value.
  EXPECT_EQ(parse(R"({"b":1,"a":{"d":2,"c":3},"b":4})")->dump(), R"({"a":{"c":3,"d":2},"b":4})");
  EXPECT_EQ(*parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000")"),
            json(std::string("\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\0", 15)));
  EXPECT_EQ(*parse("\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\x7F\""),
            json("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\x7F"));
  EXPECT_EQ(*parse("[]"), json::array());
  EXPECT_EQ(*parse("{}"), json::object());
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // The largest u64 stays unsigned, and the smallest i64 stays signed. One step beyond either
  // becomes a float.
  auto max_unsigned = parse("18446744073709551615");
  EXPECT_TRUE(max_unsigned->is_number_unsigned());
  EXPECT_EQ(max_unsigned->get<std::uint64_t>(), 18446744073709551615ULL);

  auto min_signed = parse("-9223372036854775808");
  EXPECT_TRUE(min_signed->is_number_integer() && !min_signed->is_number_unsigned());
  EXPECT_EQ(min_signed->get<std::int64_t>(), INT64_MIN);

  auto above_unsigned = parse("18446744073709551616");
  EXPECT_TRUE(above_unsigned->is_number_float());
  EXPECT_EQ(above_unsigned->get<double>(), 18446744073709551616.0);

  auto below_signed = parse("-9223372036854775809");
  EXPECT_TRUE(below_signed->is_number_float());

  // "-0" is stored as a float so its sign survives.
  auto minus_zero = parse("-0");
  EXPECT_TRUE(minus_zero->is_number_float());
  EXPECT_TRUE(std::signbit(minus_zero->get<double>()));

  // An exponent too small underflows to 0.0 without error, unlike 1e400, which is out of range.
  auto tiny = parse("1e-400");
  EXPECT_TRUE(tiny->is_number_float());
  EXPECT_EQ(tiny->get<double>(), 0.0);

  // An exponent makes a float even when the value is whole.
  EXPECT_EQ(parse("1E2")->get<double>(), 100.0);
  EXPECT_TRUE(parse("1E2")->is_number_float());
  EXPECT_EQ(parse("0.1")->get<double>(), 0.1);
  EXPECT_EQ(parse("-12.5e-1")->get<double>(), -1.25);
  EXPECT_EQ(parse("2.2250738585072014e-308")->get<double>(), 2.2250738585072014e-308);
}

// A record reader's walk: keys, typed fields, numbers with their text, skipped values.
TEST(JsonReader, PullPrimitivesReadARecordInOnePass) {
  // One pass over a record: read a key, then the colon, then either read the value or skip it.
  Reader reader(R"( {"n": -12.50e1, "skip": {"deep": [1, {"x": "\u0041"}]}, "s": "a\nb"} )");
  ASSERT_EQ(reader.peek_token(), Token::object_start);
  ASSERT_TRUE(reader.enter());
  // The same flag goes to every next_key call for this object.
  bool first = true;

  auto key = reader.next_key(first);
  // The outer result fails on a syntax error, and the inner value is empty at the closing brace.
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "n");
  ASSERT_TRUE(reader.read_colon());
  ASSERT_EQ(reader.peek_token(), Token::number);
  auto number = reader.read_number();
  ASSERT_TRUE(number);
  EXPECT_EQ(number->kind, Number::Kind::floating_point);
  // The number keeps its source text beside the value: "-12.50e1" is -125.0.
  EXPECT_EQ(number->text, "-12.50e1");
  EXPECT_EQ(number->float_value, -125.0);
  EXPECT_EQ(describe(*number), "floating point `-125.0`");

  key = reader.next_key(first);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "skip");
  ASSERT_TRUE(reader.read_colon());
  // The nested object, with its array and escaped string, is passed over without being returned.
  ASSERT_TRUE(reader.skip_value());

  key = reader.next_key(first);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "s");
  ASSERT_TRUE(reader.read_colon());
  auto text = reader.read_string();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\nb");

  // An empty key means the object has ended. end_object then consumes the '}', and finish checks
  // that only the end is left.
  key = reader.next_key(first);
  ASSERT_TRUE(key);
  EXPECT_FALSE(*key);
  ASSERT_TRUE(reader.end_object());
  EXPECT_EQ(reader.peek_token(), Token::end);
  EXPECT_TRUE(reader.finish());
}

TEST(JsonReader, SkippingIsAsStrictAsReading) {
  // For each input, skip_value must fail with exactly the error text and position that parse
  // gives, including the depth limit at 128.
  const std::vector<std::string> inputs = {
      "[1,]",    R"({"a":1,})", R"({"a" 1})",          "[01]",     R"(["\x"])",
      "[1e999]", "[tru]",       std::string(128, '['), "\"\xFF\"", R"({"a":[1 2]})",
  };
  for (const auto& input : inputs) {
    Reader skipping(input);
    auto skipped = skipping.skip_value();
    ASSERT_FALSE(skipped) << input;
    EXPECT_EQ(skipped.error().text(), parse(input).error().text()) << input;
  }
}

// Typed reads name what they found and stand just after it; for a container, before it.
TEST(JsonReader, TypedReadsReportWhatTheyFound) {
  // The column stands just after a scalar that was read, as in "1.5" at column 3, but before a
  // container: "  [1]" gives column 2 and "{}" gives column 0.
  const auto u64_error = [](const std::string& input) {
    Reader reader(input);
    auto value = reader.read_u64();
    return value ? "read: " + std::to_string(*value) : value.error().text();
  };
  EXPECT_EQ(u64_error("18446744073709551615"), "read: 18446744073709551615");
  EXPECT_EQ(u64_error("-5"), "invalid value: integer `-5`, expected u64 at line 1 column 2");
  EXPECT_EQ(u64_error("1.5"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 3");
  // "-0" is a float, so it is a type error for u64 and not a value error.
  EXPECT_EQ(u64_error("-0"),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
  EXPECT_EQ(u64_error("1e2"),
            "invalid type: floating point `100.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(
      u64_error("18446744073709551616"),
      "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(u64_error(R"( "7")"), "invalid type: string \"7\", expected u64 at line 1 column 4");
  EXPECT_EQ(u64_error("null"), "invalid type: null, expected u64 at line 1 column 4");
  EXPECT_EQ(u64_error("  [1]"), "invalid type: sequence, expected u64 at line 1 column 2");
  EXPECT_EQ(u64_error("{}"), "invalid type: map, expected u64 at line 1 column 0");
  // Text that is no value at all is a syntax error and never a type error.
  EXPECT_EQ(u64_error("x"), "expected value at line 1 column 1");
  EXPECT_EQ(u64_error(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(u64_error("nul"), "EOF while parsing a value at line 1 column 3");

  Reader booleans("true 1");
  EXPECT_TRUE(*booleans.read_bool());
  // The second read starts after "true ". It consumes "1", ending at column 6, and names it.
  EXPECT_EQ(booleans.read_bool().error().text(),
            "invalid type: integer `1`, expected a boolean at line 1 column 6");

  Reader texts(R"("\u00e9" false null 7)");
  EXPECT_EQ(*texts.read_text(), "\xC3\xA9");
  EXPECT_EQ(texts.read_text().error().text(),
            "invalid type: boolean `false`, expected a string at line 1 column 14");
  // Null is read as an absent text, but an integer is still a type error.
  EXPECT_EQ(*texts.read_optional_text(), std::nullopt);
  EXPECT_EQ(texts.read_optional_text().error().text(),
            "invalid type: integer `7`, expected a string at line 1 column 21");
}

}  // namespace
