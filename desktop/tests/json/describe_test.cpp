/*
 * Checks the text that describe gives for each kind of JSON value, the float format it uses, and
 * the builders that turn such a text and an expected type into an error message.
 */
#include "json/describe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using halvane::json::describe;
using halvane::json::format_float;
using nlohmann::json;

TEST(JsonDescribe, NamesParsedValuesAsTheReaderDoes) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json(7u), "integer `7`"},
      {json(7), "integer `7`"},
      {json(-3), "integer `-3`"},
      {json(18446744073709551615ULL), "integer `18446744073709551615`"},
      {json(1.5), "floating point `1.5`"},
      {json(1.0), "floating point `1.0`"},
      {json("x"), "string \"x\""},
      {json("a\"b\\c"), R"(string "a\"b\\c")"},
      {json(std::string("\n\r\t\0\x1b\x7f", 6)), R"(string "\n\r\t\0\u{1b}\u{7f}")"},
      {json("caf\xC3\xA9 \xC2\x85"), "string \"caf\xC3\xA9 \\u{85}\""},
      {json("bad \xFF"), "string \"bad \xEF\xBF\xBD\""},
      {json::array({1, 2}), "sequence"},
      {json::object(), "map"},
  };
  // The dump of each value is printed on failure to tell the cases apart.
  for (const auto& [value, expected] : cases) EXPECT_EQ(describe(value), expected) << value.dump();
}

TEST(JsonDescribe, FloatsInTheirShortestRoundTripForm) {
  // Whole floats keep ".0". The switch to exponent form comes between 1e15 and 1e16 for large
  // values and between 0.00001 and 0.000001 for small ones.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {1e300, "1e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_float(value), expected) << expected;
}

TEST(JsonDescribe, ErrorTextBuilders) {
  // The builders join the description and the expected type as "invalid type: <found>, expected
  // <type>", and the same for "invalid value".
  EXPECT_EQ(halvane::json::invalid_type(describe(json(1.0)), "u8"),
            "invalid type: floating point `1.0`, expected u8");
  EXPECT_EQ(halvane::json::invalid_value(describe(json(256u)), "u8"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(halvane::json::invalid_type(describe(json("false")), "a boolean"),
            "invalid type: string \"false\", expected a boolean");
}

}  // namespace
