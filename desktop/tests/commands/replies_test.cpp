/*
 * Checks the JSON text written for box replies, Wi-Fi scan replies and string lists, comparing
 * output byte for byte. read_scan_reply either yields networks, which write_wifi_networks writes
 * back, or a rejection text that the loop compares in the same column.
 */
#include "commands/replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace {

using namespace halvane_app::commands;
using nlohmann::json;

// Throws with the parser's message, so a malformed literal in a case fails loudly instead of
// yielding an empty value.
json read(std::string_view text) {
  auto parsed = halvane::json::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error().text());
  return *parsed;
}

TEST(Replies, ABoxReplyIsWrittenWithSortedKeysAndTheLastOfARepeatedKey) {
  EXPECT_EQ(write_box_reply(read(R"({"b":1,"a":{"d":2,"c":3},"b":4})")),
            R"({"a":{"c":3,"d":2},"b":4})");
  // 2.50 comes back as 2.5 and 1e2 as 100.0, while the non-ASCII text and the newline escape come
  // back unchanged.
  EXPECT_EQ(write_box_reply(read(R"( [ {"z" : null, "Z": [true, -1, 2.50, 1e2]}, "é\n" ] )")),
            R"([{"Z":[true,-1,2.5,100.0],"z":null},"é\n"])");
}

TEST(Replies, AScanReplyOfEveryShape) {
  struct Case {
    std::string reply;
    std::string answer;  // the networks as written, or the rejection
  };
  // The expected answers show extra keys dropped, and non-objects or missing or mistyped fields
  // becoming empty text and signal 0. Duplicates are kept, and signals 300 and 256 wrap to 8 bits
  // as 44 and 0.
  const Case cases[] = {
      {R"({"networks":[]})", "[]"},
      {R"({"networks":[{"ssid":"Home","signal":80,"security":"WPA2","extra":1}],"count":1})",
       R"([{"ssid":"Home","signal":80,"security":"WPA2"}])"},
      {R"({"networks":[7,{"ssid":"Only"}]})",
       R"([{"ssid":"","signal":0,"security":""},{"ssid":"Only","signal":0,"security":""}])"},
      {R"({"networks":[{"ssid":"Twin","signal":300},{"ssid":"Twin","signal":256},)"
       R"({"ssid":"","signal":100}]})",
       R"([{"ssid":"Twin","signal":44,"security":""},{"ssid":"Twin","signal":0,"security":""},)"
       R"({"ssid":"","signal":100,"security":""}])"},
      {R"({"networks":[{"signal":-1},{"signal":75.0},{"signal":"75"},{"ssid":5,"security":null}]})",
       R"([{"ssid":"","signal":0,"security":""},{"ssid":"","signal":0,"security":""},)"
       R"({"ssid":"","signal":0,"security":""},{"ssid":"","signal":0,"security":""}])"},
      {R"([{"ssid":"x"}])", "Missing 'networks' field in response"},
      {R"("networks")", "Missing 'networks' field in response"},
      {R"({"error":"busy"})", "Missing 'networks' field in response"},
      {R"({"Networks":[]})", "Missing 'networks' field in response"},
      {R"({"networks":null})", "'networks' is not an array"},
      {R"({"networks":{"ssid":"x"}})", "'networks' is not an array"},
      {R"({"networks":"x"})", "'networks' is not an array"},
  };
  // Both outcomes are compared as text, so a case can expect either a list of networks or a
  // rejection message.
  for (const Case& c : cases) {
    auto networks = read_scan_reply(read(c.reply));
    EXPECT_EQ(networks ? write_wifi_networks(*networks) : networks.error(), c.answer) << c.reply;
  }
}

TEST(Replies, ListsOfTexts) {
  EXPECT_EQ(write_texts({}), "[]");
  EXPECT_EQ(write_texts({"b", "a \"q\"", "é"}), R"(["b","a \"q\"","é"])");
}

}  // namespace
