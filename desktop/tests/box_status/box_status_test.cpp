/*
 * Checks read_box_status, which turns a JSON object or a positional array into a BoxStatus or
 * fails with a message ending in a line and column, and write_box_status and box_status_reply,
 * which write a record back as compact JSON. Most inputs are built from kRequired: record_with
 * puts one field first with a chosen value and keeps the other required ones, record_without drops
 * fields, and read_error reduces any read to one comparable string. Because the helpers fix where
 * every byte stands, the expected columns can be counted by hand, and each test pins both the
 * message and the position of a failure.
 */
#include "box_status/box_status.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using halvane_app::box_status::box_status_reply;
using halvane_app::box_status::BoxStatus;
using halvane_app::box_status::read_box_status;
using halvane_app::box_status::write_box_status;

// The nine required fields, in table order, with the values of kRequiredOnly.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"tor_bootstrap", "85"},    {"wifi_connected", "true"}, {"wifi_ssid", "\"Maison\""},
    {"bridges_count", "2"},     {"noise_active", "false"},  {"jitter_active", "true"},
    {"led_color", "\"green\""}, {"uptime_seconds", "3600"}, {"setup_done", "true"},
};

// The record that the required fields above give, with the four defaults.
const BoxStatus kRequiredOnly{85,   true, "Maison", 2,  false, true,        "green",
                              3600, true, false,    "", false, std::nullopt};

// {"<key>":<value>, then the other required fields}: the field under test comes first, so
// that positions are easy to count.
std::string record_with(const std::string& key, const std::string& value) {
  // The field under test follows {" directly, so its value starts at column key length plus 5: for
  // tor_bootstrap, 13 + 5 = 18.
  std::string out = "{\"" + key + "\":" + value;
  for (const auto& [k, v] : kRequired) {
    // Skipping the key under test keeps it from appearing twice; a key outside kRequired, optional
    // or unknown, leaves all nine required fields in, so only the field under test can make the
    // record fail.
    if (k != key) out += ",\"" + k + "\":" + v;
  }
  return out + "}";
}

std::string record_without(const std::set<std::string>& missing) {
  std::string out;
  for (const auto& [k, v] : kRequired) {
    // The first kept field opens the object and later ones get a leading comma. With all nine kept
    // the text is 183 bytes, the figure that positions such as 163 and 184 below are counted from.
    if (!missing.contains(k)) out += (out.empty() ? "{\"" : ",\"") + k + "\":" + v;
  }
  return out + "}";
}

std::string read_error(const std::string& input) {
  // A read that succeeds is written back behind "read: ", so an input that should have failed
  // shows what it was read as, and can never equal an expected error message.
  auto status = read_box_status(input);
  return status ? "read: " + write_box_status(*status) : status.error();
}

// One input for a byte-sized field: the byte it must give, or the exact message it must fail with.
struct ByteCase {
  std::string value;
  int expected;  // the byte read, or -1 when `error` is expected
  std::string error;
};

TEST(BoxStatusRead, RequiredFieldsWithTheFourDefaults) {
  // Nothing is left out, so the result must match kRequiredOnly member for member, including the
  // four members that have no entry in kRequired.
  auto status = read_box_status(record_without({}));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, kRequiredOnly);
}

TEST(BoxStatusRead, EveryField) {
  auto status = read_box_status(
      R"({"tor_bootstrap":100,"wifi_connected":false,"wifi_ssid":"Caf\u00e9 \"5G\"",)"
      R"("bridges_count":3,"noise_active":true,"jitter_active":false,"led_color":"purple",)"
      R"("uptime_seconds":18446744073709551615,"setup_done":false,"paused":true,)"
      R"("local_ip":"192.168.1.20","pi_update_available":true,"pi_update_version":"2.0.1"})");
  ASSERT_TRUE(status) << status.error();
  const BoxStatus expected{100,
                           false,
                           "Caf\xC3\xA9 \"5G\"",
                           3,
                           true,
                           false,
                           "purple",
                           18446744073709551615ULL,
                           false,
                           true,
                           "192.168.1.20",
                           true,
                           std::string("2.0.1")};
  EXPECT_EQ(*status, expected);
}

// tor_bootstrap is first in the object, so a complaint about its value stands right after the
// value (17 bytes of {"tor_bootstrap": plus the value), before the comma that follows.
TEST(BoxStatusRead, TorBootstrapIsReadLeniently) {
  // As numbers, any non-negative integer that fits in 64 bits is taken modulo 256: 300 gives 44,
  // 256 gives 0, and 18446744073709551615 gives 255. As strings, escapes are resolved first, then
  // an optional plus, decimal digits up to 255 and any run of trailing percent signs are accepted;
  // spaces, a minus sign, a leading percent, letters, an empty text or a value above 255 fail.
  const std::vector<ByteCase> cases = {
      {"100", 100, ""},
      {"0", 0, ""},
      {"300", 44, ""},
      {"256", 0, ""},
      {"18446744073709551615", 255, ""},
      {R"("85")", 85, ""},
      {R"("85%")", 85, ""},
      {R"("85%%%")", 85, ""},
      {R"("+7")", 7, ""},
      {R"("007")", 7, ""},
      {R"("255")", 255, ""},
      {R"("\u0038\u0035%")", 85, ""},
      {R"("85 %")", -1, "invalid bootstrap string at line 1 column 23"},
      {R"("300")", -1, "invalid bootstrap string at line 1 column 22"},
      {R"("")", -1, "invalid bootstrap string at line 1 column 19"},
      {R"("%")", -1, "invalid bootstrap string at line 1 column 20"},
      {R"("+")", -1, "invalid bootstrap string at line 1 column 20"},
      {R"("-1")", -1, "invalid bootstrap string at line 1 column 21"},
      {R"("-0")", -1, "invalid bootstrap string at line 1 column 21"},
      {R"(" 85")", -1, "invalid bootstrap string at line 1 column 22"},
      {R"("%85")", -1, "invalid bootstrap string at line 1 column 22"},
      {R"("8a")", -1, "invalid bootstrap string at line 1 column 21"},
      {"-1", -1, "invalid number at line 1 column 19"},
      {"-0", -1, "invalid number at line 1 column 19"},
      {"99.5", -1, "invalid number at line 1 column 21"},
      {"100.0", -1, "invalid number at line 1 column 22"},
      {"1e2", -1, "invalid number at line 1 column 20"},
      {"18446744073709551616", -1, "invalid number at line 1 column 37"},
      {"true", -1, "expected number or string for tor_bootstrap at line 1 column 21"},
      {"null", -1, "expected number or string for tor_bootstrap at line 1 column 21"},
      {"[85]", -1, "expected number or string for tor_bootstrap at line 1 column 21"},
      {R"({"v":85})", -1, "expected number or string for tor_bootstrap at line 1 column 25"},
      // Errors of the text itself stand where the reader found them.
      {"1e999", -1, "number out of range at line 1 column 22"},
      {"[85,]", -1, "trailing comma at line 1 column 22"},
      {"\"85\xFF\"", -1, "invalid unicode code point at line 1 column 22"},
  };
  // Each error stands at the last byte of the value: "85 %" with its quotes is six bytes, so 17 +
  // 6 = 23, and the number -1 fails at its second byte, column 19.
  for (const auto& [value, expected, error] : cases) {
    auto status = read_box_status(record_with("tor_bootstrap", value));
    // An expected value of -1 marks an error case, since every accepted case gives a byte from 0
    // to 255.
    if (expected >= 0) {
      ASSERT_TRUE(status) << value << ": " << status.error();
      EXPECT_EQ(status->tor_bootstrap, expected) << value;
    } else {
      ASSERT_FALSE(status) << value;
      EXPECT_EQ(status.error(), error) << value;
    }
  }
}

TEST(BoxStatusRead, BridgesCountTakesNumbersOnly) {
  // Unlike tor_bootstrap, a quoted count is refused, while numbers wrap to a byte the same way,
  // 258 giving 2. The value starts at column 18, so the quoted "2" ends at 20.
  const std::vector<ByteCase> cases = {
      {"2", 2, ""},
      {"258", 2, ""},
      {R"("2")", -1, "expected number for bridges_count at line 1 column 20"},
      {"null", -1, "expected number for bridges_count at line 1 column 21"},
      {"false", -1, "expected number for bridges_count at line 1 column 22"},
      {"-1", -1, "invalid number at line 1 column 19"},
      {"2.0", -1, "invalid number at line 1 column 20"},
  };
  for (const auto& [value, expected, error] : cases) {
    auto status = read_box_status(record_with("bridges_count", value));
    if (expected >= 0) {
      ASSERT_TRUE(status) << value << ": " << status.error();
      EXPECT_EQ(status->bridges_count, expected) << value;
    } else {
      ASSERT_FALSE(status) << value;
      EXPECT_EQ(status.error(), error) << value;
    }
  }
}

// Type errors of the strict fields stand just after the offending value; for an array or an
// object, before its opening bracket.
TEST(BoxStatusRead, StrictFieldsRejectOtherTypes) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  // Key lengths differ, so each column is key length plus 4 plus the value's length: for
  // wifi_connected, null ends at 18 + 4 = 22. True and tru, are syntax errors, not type errors.
  // For uptime_seconds a negative integer is an invalid value, while fractions, exponents and
  // integers past 64 bits are read as floating point, 1e3 showing as 1000.0.
  const std::vector<Case> cases = {
      {"wifi_connected", "null", "invalid type: null, expected a boolean at line 1 column 22"},
      {"wifi_connected", "1", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {"wifi_connected", R"("true")",
       R"(invalid type: string "true", expected a boolean at line 1 column 24)"},
      {"wifi_connected", "[true]",
       "invalid type: sequence, expected a boolean at line 1 column 18"},
      {"wifi_connected", "True", "expected value at line 1 column 19"},
      {"wifi_connected", "tru,", "expected ident at line 1 column 22"},
      {"paused", "null", "invalid type: null, expected a boolean at line 1 column 14"},
      {"pi_update_available", "0",
       "invalid type: integer `0`, expected a boolean at line 1 column 24"},
      {"wifi_ssid", "5", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"wifi_ssid", "{}", "invalid type: map, expected a string at line 1 column 13"},
      {"local_ip", "null", "invalid type: null, expected a string at line 1 column 16"},
      {"led_color", "-2.5",
       "invalid type: floating point `-2.5`, expected a string at line 1 column 17"},
      {"uptime_seconds", "-5", "invalid value: integer `-5`, expected u64 at line 1 column 20"},
      {"uptime_seconds", "1.5",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
      {"uptime_seconds", "1e3",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 21"},
      {"uptime_seconds", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38"},
      {"uptime_seconds", R"("5")", R"(invalid type: string "5", expected u64 at line 1 column 21)"},
      {"pi_update_version", "7",
       "invalid type: integer `7`, expected a string at line 1 column 22"},
      {"pi_update_version", "false",
       "invalid type: boolean `false`, expected a string at line 1 column 26"},
  };
  for (const auto& [key, value, error] : cases) {
    EXPECT_EQ(read_error(record_with(key, value)), error) << key << ": " << value;
  }
}

TEST(BoxStatusRead, OptionalFields) {
  // A null version is accepted and reads as absent, the same as leaving the key out.
  auto with_null_version = read_box_status(record_with("pi_update_version", "null"));
  ASSERT_TRUE(with_null_version) << with_null_version.error();
  EXPECT_EQ(with_null_version->pi_update_version, std::nullopt);

  auto with_version = read_box_status(record_with("pi_update_version", R"("1.4.2")"));
  ASSERT_TRUE(with_version) << with_version.error();
  EXPECT_EQ(with_version->pi_update_version, "1.4.2");

  auto paused = read_box_status(record_with("paused", "true"));
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_TRUE(paused->paused);

  // Keys are compared once their escapes are resolved.
  auto escaped_key = read_box_status(record_with("pa\\u0075sed", "true"));
  ASSERT_TRUE(escaped_key) << escaped_key.error();
  EXPECT_TRUE(escaped_key->paused);

  // An empty local_ip cannot be told from its default, so the whole record equals kRequiredOnly.
  auto empty_ip = read_box_status(record_with("local_ip", R"("")"));
  ASSERT_TRUE(empty_ip) << empty_ip.error();
  EXPECT_EQ(*empty_ip, kRequiredOnly);
}

TEST(BoxStatusRead, RecordLevelErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"null", "invalid type: null, expected struct BoxStatus at line 1 column 4"},
      {R"("x")", R"(invalid type: string "x", expected struct BoxStatus at line 1 column 3)"},
      {" 42", "invalid type: integer `42`, expected struct BoxStatus at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct BoxStatus at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      // Missing fields are reported in table order, once the object is closed.
      {"{}", "missing field `tor_bootstrap` at line 1 column 2"},
      {"{ } ", "missing field `tor_bootstrap` at line 1 column 3"},
      {record_without({"led_color"}), "missing field `led_color` at line 1 column 163"},
      {record_without({"wifi_ssid", "led_color"}),
       "missing field `wifi_ssid` at line 1 column 142"},
      // A repeated table key fails at once, after the key, whatever the values.
      {R"({"paused":true,"paused":true})", "duplicate field `paused` at line 1 column 23"},
      {R"({"paused":true,"paused" :false})", "duplicate field `paused` at line 1 column 24"},
      {R"({"paused":true,"p\u0061used":true})", "duplicate field `paused` at line 1 column 28"},
      {R"({"tor_bootstrap":1,"x":2,"tor_bootstrap")",
       "duplicate field `tor_bootstrap` at line 1 column 40"},
      // A complaint about a value stands where the reader stopped once it tried to close the
      // record: past white space and the closing brace.
      {R"({"tor_bootstrap":true)",
       "expected number or string for tor_bootstrap at line 1 column 21"},
      {R"({"tor_bootstrap":true})",
       "expected number or string for tor_bootstrap at line 1 column 22"},
      {R"({"tor_bootstrap":true  })",
       "expected number or string for tor_bootstrap at line 1 column 24"},
      {R"({"tor_bootstrap":true ,"wifi_connected":true})",
       "expected number or string for tor_bootstrap at line 1 column 22"},
      // Syntax errors of the text.
      {R"({"tor_bootstrap" 85})", "expected `:` at line 1 column 18"},
      {R"({"tor_bootstrap":85,})", "trailing comma at line 1 column 21"},
      {R"({"tor_bootstrap":85)", "EOF while parsing an object at line 1 column 19"},
      {R"({"tor_bootstrap":01})", "invalid number at line 1 column 19"},
      {R"({tor_bootstrap:85})", "key must be a string at line 1 column 2"},
      {R"({"extra":[1,]})", "trailing comma at line 1 column 13"},
      {R"({"extra":{"deep":[1 2]}})", "expected `,` or `]` at line 1 column 21"},
      // Only white space may follow the record.
      {record_without({}) + "x", "trailing characters at line 1 column 184"},
      {record_without({}) + " }", "trailing characters at line 1 column 185"},
      {record_without({}) + "\n\n[", "trailing characters at line 3 column 1"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(read_error(input), error) << input;
}

TEST(BoxStatusRead, UnknownKeysAreReadAndDropped) {
  // The nine required fields are spliced in among unknown keys by dropping the record's braces
  // (bytes 1 to 181). The unknown values include nested arrays and objects, a negative number with
  // an exponent and an escape, and none of them may make the read fail.
  const std::string input =
      R"({"Paused":true,"extra":{"a":[1,{"b":null}],"c":"d"},"list":[[],{}],)" +
      record_without({}).substr(1, 181) + R"(,"n":-1.5e3,"s":"\u00e9"})";
  auto status = read_box_status(input);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, kRequiredOnly);  // "Paused" is not "paused"
}

TEST(BoxStatusRead, PrettyPrintedPositionsSpanLines) {
  const std::string bad_type =
      "{\n"
      "  \"tor_bootstrap\": 85,\n"
      "  \"wifi_connected\": \"yes\",\n"
      "  \"wifi_ssid\": \"Maison\"\n"
      "}";
  EXPECT_EQ(read_error(bad_type),
            R"(invalid type: string "yes", expected a boolean at line 3 column 25)");

  std::string missing = "{\n";
  for (const auto& [k, v] : kRequired) {
    if (k != "setup_done")
      missing += "  \"" + k + "\": " + v + (k == "uptime_seconds" ? "\n" : ",\n");
  }
  missing += "}\n";
  EXPECT_EQ(read_error(missing), "missing field `setup_done` at line 10 column 1");
}

TEST(BoxStatusRead, ArrayForm) {
  // The array form takes the fields by position in table order; nine elements are enough, and the
  // optional ones may follow, as the ten- and thirteen-element cases show.
  const std::string required = R"([85,true,"Maison",2,false,true,"green",3600,true])";
  auto from_array = read_box_status(required);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, kRequiredOnly);
  EXPECT_EQ(*from_array, *read_box_status(record_without({})));

  auto ten =
      read_box_status(R"( [ 85, true, "Maison", 2, false, true, "green", 3600, true, true ] )");
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_TRUE(ten->paused);
  EXPECT_EQ(ten->local_ip, "");

  const std::string thirteen =
      R"([85,true,"Maison",2,false,true,"green",3600,true,true,"10.0.0.2",true,"1.2.0")";
  auto all = read_box_status(thirteen + "]");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->pi_update_version, "1.2.0");
  EXPECT_EQ(all->local_ip, "10.0.0.2");

  // Length errors stand at the closing bracket, and the eight-element text is 44 bytes. The
  // message names 13 elements even though nine are enough. The thirteen-element text is 77 bytes,
  // so a fourteenth element is reported as trailing characters at its own byte, 79.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([85,true,"Maison",2,false,true,"green",3600])",
       "invalid length 8, expected struct BoxStatus with 13 elements at line 1 column 44"},
      {"[]", "invalid length 0, expected struct BoxStatus with 13 elements at line 1 column 2"},
      {"[ 85 ]", "invalid length 1, expected struct BoxStatus with 13 elements at line 1 column 6"},
      {thirteen + ",7]", "trailing characters at line 1 column 79"},
      {thirteen + ",]", "trailing comma at line 1 column 79"},
      {R"([85,true,"Maison",2,false,true,"green",3600,true,])",
       "trailing comma at line 1 column 50"},
      {"[85,null]", "invalid type: null, expected a boolean at line 1 column 8"},
      {"[85, true", "EOF while parsing a list at line 1 column 9"},
      {"[85 true]", "expected `,` or `]` at line 1 column 5"},
      {R"([85,true,"Maison","2"])", "expected number for bridges_count at line 1 column 22"},
      // A complaint about an element stands past the comma that follows it, as far as the
      // reader got when it tried to close the array.
      {"[-1,true]", "invalid number at line 1 column 4"},
      {"[-1, true]", "invalid number at line 1 column 5"},
      {"[-1]", "invalid number at line 1 column 4"},
  };
  // Element errors reach past the following comma: [-1,true] stands at 4, the comma itself, and
  // [-1, true] at 5, the space after it.
  for (const auto& [input, error] : cases) EXPECT_EQ(read_error(input), error) << input;
}

TEST(BoxStatusRead, NestingLimitCountsTheRecord) {
  // The record is one level; a value may add 126 more.
  const std::string fits =
      record_with("tor_bootstrap", "85")
          .insert(1, "\"x\":" + std::string(126, '[') + std::string(126, ']') + ",");
  // The brackets go in right after the opening brace with a trailing comma, so the record stays
  // well formed and x is read as an unknown key.
  EXPECT_TRUE(read_box_status(fits));
  // fits holds 126 brackets inside the record, 127 levels in all; the 127th bracket here makes 128
  // levels and fails at its own byte, 5 + 127 = 132, before anything closes.
  const std::string too_deep = "{\"x\":" + std::string(127, '[');
  EXPECT_EQ(read_error(too_deep), "recursion limit exceeded at line 1 column 132");
}

TEST(BoxStatusWrite, CompactObjectInTableOrder) {
  // Output is compact and in table order; the absent version is written as null and the empty
  // local_ip as an empty string.
  EXPECT_EQ(write_box_status(kRequiredOnly),
            R"({"tor_bootstrap":85,"wifi_connected":true,"wifi_ssid":"Maison","bridges_count":2,)"
            R"("noise_active":false,"jitter_active":true,"led_color":"green",)"
            R"("uptime_seconds":3600,"setup_done":true,"paused":false,"local_ip":"",)"
            R"("pi_update_available":false,"pi_update_version":null})");

  BoxStatus status = kRequiredOnly;
  status.tor_bootstrap = 255;
  status.uptime_seconds = 18446744073709551615ULL;
  // Passing the length 21 keeps the zero byte and everything after it; constructing from the bare
  // literal would stop at the zero.
  status.wifi_ssid = std::string("q\"b\\s/\b\f\n\r\t\x01\x1F\x7F\0 caf\xC3\xA9", 21);
  status.pi_update_version = "3.0";
  const std::string written = write_box_status(status);
  EXPECT_NE(written.find(R"("tor_bootstrap":255,)"), std::string::npos);
  EXPECT_NE(written.find(R"("uptime_seconds":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(written.find("\"wifi_ssid\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\\u0000 "
                         "caf\xC3\xA9\","),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("pi_update_version":"3.0"})"), std::string::npos);

  // What is written reads back as the same record.
  auto again = read_box_status(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, status);
}

TEST(BoxStatusWrite, ReplyIsTheWrittenRecord) {
  BoxStatus status = kRequiredOnly;
  status.pi_update_version = "1.0";
  const std::string expected = write_box_status(status);
  // box_status_reply gives a Result, which must succeed and hold exactly the text write_box_status
  // produces.
  auto reply = box_status_reply(status);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, expected);
}

TEST(BoxStatus, CopiesOwnTheirTexts) {
  BoxStatus original = kRequiredOnly;
  original.pi_update_version = "1.0";
  const BoxStatus copy = original;
  // Every text member, the optional version included, is changed in the original after the copy,
  // so a copy sharing storage with it would show the change.
  original.wifi_ssid[0] = 'X';
  original.led_color.clear();
  original.pi_update_version->append(".1");
  EXPECT_EQ(copy.wifi_ssid, "Maison");
  EXPECT_EQ(copy.led_color, "green");
  EXPECT_EQ(copy.pi_update_version, "1.0");
}

}  // namespace
