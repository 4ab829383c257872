/*
 * Checks the readers that pull typed values out of a command's arguments, which are either parsed
 * JSON or a raw bytes payload. Each reader takes the arguments, the command name and the key, and
 * returns the value or one error text shaped as invalid() builds it. The reason names the JSON
 * kind found and the kind expected, or says the key is missing or the payload was bytes. Most
 * checks are tables run in a loop, and each failure message carries the input text so the failing
 * row shows.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"

namespace {

using halvane::command::Arguments;
using halvane::command::Bytes;
using namespace halvane_app::commands;

// The arguments as the page sends them, read by the strict reader.
Arguments json_arguments(std::string_view text) {
  // Any parse error throws, so a malformed table row ends the test instead of reaching a reader as
  // missing arguments.
  auto parsed = halvane::json::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error().text());
  return *parsed;
}

// Builds the full error text every reader returns: invalid("tier", "setup_tier", "x") gives
// "invalid args `tier` for command `setup_tier`: x".
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

TEST(Arguments, SmallIntegers) {
  struct Case {
    std::string arguments;
    std::optional<int> value;
    std::string reason;
  };
  // The u8 reader takes 0 and 255 as its bounds, ignores extra keys and matches keys
  // case-sensitively. A non-object payload (array, null, number) reads as a missing key, not a
  // type error. Out-of-range integers report "invalid value", while any other kind, even a
  // whole-valued float such as 1e0, reports "invalid type".
  const Case cases[] = {
      {R"({"tier":0})", 0, ""},
      {R"({"tier":255})", 255, ""},
      {R"({"tier":1,"other":"x"})", 1, ""},
      {R"({"tier":256})", {}, "invalid value: integer `256`, expected u8"},
      {R"({"tier":-1})", {}, "invalid value: integer `-1`, expected u8"},
      {R"({"tier":18446744073709551615})",
       {},
       "invalid value: integer `18446744073709551615`, expected u8"},
      {R"({"tier":1.0})", {}, "invalid type: floating point `1.0`, expected u8"},
      {R"({"tier":1e0})", {}, "invalid type: floating point `1.0`, expected u8"},
      {R"({"tier":1.5})", {}, "invalid type: floating point `1.5`, expected u8"},
      {R"({"tier":"1"})", {}, R"(invalid type: string "1", expected u8)"},
      {R"({"tier":null})", {}, "invalid type: null, expected u8"},
      {R"({"tier":true})", {}, "invalid type: boolean `true`, expected u8"},
      {R"({"tier":[1]})", {}, "invalid type: sequence, expected u8"},
      {R"({"tier":{}})", {}, "invalid type: map, expected u8"},
      {R"({"Tier":1})", {}, "command setup_tier missing required key tier"},
      {R"({})", {}, "command setup_tier missing required key tier"},
      {R"([1])", {}, "command setup_tier missing required key tier"},
      {R"(null)", {}, "command setup_tier missing required key tier"},
      {R"(7)", {}, "command setup_tier missing required key tier"},
  };
  for (const Case& c : cases) {
    auto read = u8_argument(json_arguments(c.arguments), "setup_tier", "tier");
    if (c.value) {
      ASSERT_TRUE(read) << c.arguments << ": " << read.error();
      EXPECT_EQ(*read, *c.value) << c.arguments;
    } else {
      ASSERT_FALSE(read) << c.arguments;
      EXPECT_EQ(read.error(), invalid("tier", "setup_tier", c.reason)) << c.arguments;
    }
  }
}

TEST(Arguments, OptionalTexts) {
  struct Case {
    std::string arguments;
    halvane::Result<std::optional<std::string>, std::string> expected;
  };
  // An absent key, JSON null and a non-object payload all read as no value; an empty string is a
  // present value, distinct from absent. Any other kind is an error.
  const Case cases[] = {
      {R"({"tier":1})", std::optional<std::string>()},
      {R"({"account":null})", std::optional<std::string>()},
      {R"({"account":""})", std::optional<std::string>("")},
      {R"({"account":"acct-42"})", std::optional<std::string>("acct-42")},
      {R"([])", std::optional<std::string>()},
      {R"({"account":7})", halvane::fail(invalid("account", "setup_tier",
                                                 "invalid type: integer `7`, expected a string"))},
      {R"({"account":false})",
       halvane::fail(
           invalid("account", "setup_tier", "invalid type: boolean `false`, expected a string"))},
  };
  for (const Case& c : cases) {
    auto read = optional_text_argument(json_arguments(c.arguments), "setup_tier", "account");
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.arguments;
    if (read) {
      EXPECT_EQ(*read, *c.expected) << c.arguments;
    } else {
      EXPECT_EQ(read.error(), c.expected.error()) << c.arguments;
    }
  }
}

TEST(Arguments, TextsAndFlags) {
  // Escaped quotes come back unescaped, and an empty password is a valid text.
  const Arguments wifi = json_arguments(R"({"ssid":"Café \"5G\"","password":"","skip":false})");
  EXPECT_EQ(*text_argument(wifi, "setup_wifi", "ssid"), "Café \"5G\"");
  EXPECT_EQ(*text_argument(wifi, "setup_wifi", "password"), "");
  EXPECT_EQ(*flag_argument(wifi, "setup_bridges", "skip"), false);

  struct Case {
    std::string arguments;
    bool flag;  // read `value` as a flag, else as a text
    std::string reason;
  };
  const Case cases[] = {
      {R"({"value":"false"})", true, R"(invalid type: string "false", expected a boolean)"},
      {R"({"value":0})", true, "invalid type: integer `0`, expected a boolean"},
      {R"({"value":null})", true, "invalid type: null, expected a boolean"},
      {R"({"value":7})", false, "invalid type: integer `7`, expected a string"},
      {R"({"value":-7})", false, "invalid type: integer `-7`, expected a string"},
      {R"({"value":null})", false, "invalid type: null, expected a string"},
      {R"({"value":["a"]})", false, "invalid type: sequence, expected a string"},
      {R"({"value":"a\tb\u0001"})", true,
       R"(invalid type: string "a\tb\u{1}", expected a boolean)"},
  };
  for (const Case& c : cases) {
    const Arguments arguments = json_arguments(c.arguments);
    // Only the error side is read, so every row must be a failing input.
    const std::string error = c.flag ? flag_argument(arguments, "cmd", "value").error()
                                     : text_argument(arguments, "cmd", "value").error();
    EXPECT_EQ(error, invalid("value", "cmd", c.reason)) << c.arguments;
  }
}

// A bytes payload fails every reader, even the optional one that accepts an absent key, with a
// reason that names the command and the key.
TEST(Arguments, ABytesPayloadHasNoValueForAnyKind) {
  const Arguments bytes = Bytes{'{', '}'};
  const std::string reason =
      "command setup_tier expected a value for key account but the IPC call used a bytes payload";
  EXPECT_EQ(optional_text_argument(bytes, "setup_tier", "account").error(),
            invalid("account", "setup_tier", reason));
  EXPECT_EQ(u8_argument(bytes, "setup_tier", "tier").error(),
            invalid("tier", "setup_tier",
                    "command setup_tier expected a value for key tier but the IPC call used a "
                    "bytes payload"));
  // An empty bytes payload fails as well.
  EXPECT_FALSE(text_argument(Arguments(Bytes{}), "setup_wifi", "ssid"));
  EXPECT_FALSE(flag_argument(Arguments(Bytes{}), "setup_bridges", "skip"));
}

}  // namespace
