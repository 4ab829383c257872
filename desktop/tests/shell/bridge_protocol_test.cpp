/*
 * Checks how the bridge reads a page's call and answers it. parse_call_message turns JSON text
 * into a command name and either JSON arguments or decoded base64 bytes, and gives an exact error
 * text for each kind of bad input, depth included. decode_base64 and answer_envelope are checked
 * on their own, the envelope being {ok, value} or {ok, error}. is_app_origin must accept only the
 * application's own origin, and EventRegistry must keep subscriptions per web view, with ids that
 * are never reused.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include "shell/event_registry.hpp"

namespace {

using halvane::command::Answer;
using halvane::command::Bytes;
using halvane::shell::answer_envelope;
using halvane::shell::decode_base64;
using halvane::shell::EventRegistry;
using halvane::shell::is_app_origin;
using halvane::shell::is_valid_event_name;
using halvane::shell::parse_call_message;
using nlohmann::json;

TEST(CallMessage, ReadsNamedArgumentsAndBytes) {
  auto named = parse_call_message(R"({"command":"setup_wifi","args":{"ssid":"x"}})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->command, "setup_wifi");
  // The arguments are a variant of JSON and Bytes; std::get throws if the other kind is held, so
  // each get also checks which kind was read.
  EXPECT_EQ(std::get<json>(named->arguments), json({{"ssid", "x"}}));

  // No arguments at all reads as an empty object; any other JSON value is passed on as it is.
  auto bare = parse_call_message(R"({"command":"pause_box"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<json>(bare->arguments), json::object());
  auto list = parse_call_message(R"({"command":"pause_box","args":[1]})");
  ASSERT_TRUE(list);
  EXPECT_EQ(std::get<json>(list->arguments), json::array({1}));

  auto bytes = parse_call_message(R"({"command":"upload","bytes":"AAH/"})");
  ASSERT_TRUE(bytes) << bytes.error();
  // "AAH/" is the six-bit values 0, 0, 7, 63, which regroup into the bytes 00000000, 00000001,
  // 11111111, that is 0, 1, 255.
  EXPECT_EQ(std::get<Bytes>(bytes->arguments), (Bytes{0, 1, 255}));
}

TEST(CallMessage, RefusesMalformedMessages) {
  // Reader errors keep the JSON reader's own message with its position: column 0 for empty text,
  // column 11 right after the 11 characters of {"command":. An empty "bytes" text is valid base64,
  // so the sixth case is refused only because arguments are also present.
  const std::pair<const char*, const char*> cases[] = {
      {"", "bridge message is not JSON: EOF while parsing a value at line 1 column 0"},
      {"{\"command\":",
       "bridge message is not JSON: EOF while parsing a value at line 1 column 11"},
      {"[\"get_status\"]", "bridge message is not an object"},
      {"{\"args\":{}}", "bridge message has no command name"},
      {"{\"command\":7}", "bridge message has no command name"},
      {"{\"command\":\"x\",\"args\":{},\"bytes\":\"\"}",
       "bridge message carries both arguments and bytes"},
      {"{\"command\":\"x\",\"bytes\":[1]}", "bridge message bytes are not a base64 text"},
      {"{\"command\":\"x\",\"bytes\":\"AAH\"}",
       "bridge message bytes: base64 text length is not a multiple of 4"},
      {"{\"command\":\"x\",\"bytes\":\"A*AA\"}", "bridge message bytes: malformed base64 text"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_call_message(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

// Nothing after the reading walks a page's value with a bound of its own (an event's payload is
// written back out, recursing once per level): the reader's nesting limit is the bound.
TEST(CallMessage, NestingIsBoundedAsTheStrictReaderBoundsIt) {
  const std::string prefix = R"({"command":"event:emit","args":{"event":"e","payload":)";
  const auto message = [&](std::size_t depth) {
    return prefix + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // The message and its arguments take two of the reader's 127 levels.
  auto deepest = parse_call_message(message(125));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(std::get<json>(deepest->arguments)["payload"].dump(),
            std::string(125, '[') + std::string(125, ']'));

  // Column prefix.size() + 126 is where the 126th '[' stands, the first level past the limit.
  const std::string refusal =
      "bridge message is not JSON: recursion limit exceeded at line 1 column " +
      std::to_string(prefix.size() + 126);
  // Both depths fail with the same text and column, so reading stops at the first level too deep
  // rather than walking all 100000 brackets.
  for (const std::size_t depth : {126, 100000}) {
    auto refused = parse_call_message(message(depth));
    ASSERT_FALSE(refused) << depth;
    EXPECT_EQ(refused.error(), refusal) << depth;
  }

  // A raw-bytes call is read by the same reader: what rides beside its bytes is bounded too.
  auto bytes = parse_call_message(R"({"command":"upload","bytes":"AA==","more":)" +
                                  std::string(100000, '[') + std::string(100000, ']') + "}");
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().find("recursion limit exceeded"), std::string::npos) << bytes.error();
}

TEST(Base64, DecodesPaddingOnlyAtTheEnd) {
  // Empty text is a valid encoding of no bytes, not an error.
  EXPECT_EQ(*decode_base64(""), Bytes{});
  EXPECT_EQ(*decode_base64("AA=="), (Bytes{0}));
  EXPECT_EQ(*decode_base64("AAE="), (Bytes{0, 1}));
  EXPECT_EQ(*decode_base64("aGFsdmFuZQ=="), (Bytes{'h', 'a', 'l', 'v', 'a', 'n', 'e'}));
  // Refused in turn: data after padding, three padding signs, data after the first '=', padding at
  // the start, and a newline, since whitespace is not skipped.
  for (const char* bad : {"AA==AAAA", "A===", "AA=A", "=AAA", "AA\nA"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

TEST(AnswerEnvelope, CarriesTheAnswerAndGuardsAgainstBrokenJson) {
  // Comparing parsed JSON makes key order and spacing irrelevant; the value is embedded as a JSON
  // value, not as a string.
  EXPECT_EQ(json::parse(answer_envelope(Answer{true, R"({"b":1,"a":[true]})"})),
            json({{"ok", true}, {"value", {{"a", {true}}, {"b", 1}}}}));
  EXPECT_EQ(json::parse(answer_envelope(Answer{false, R"("Box non connectée")"})),
            json({{"ok", false}, {"error", "Box non connectée"}}));
  // A handler that resolves with text that isn't JSON must not break the page's promise.
  EXPECT_EQ(json::parse(answer_envelope(Answer{true, "{oops"})),
            json({{"ok", false}, {"error", "command answered with a value that is not JSON"}}));
  // This text would close the value and add a second ok field if it were pasted into the envelope;
  // ok stays false, so the value must be checked as JSON before it is used.
  EXPECT_EQ(json::parse(answer_envelope(Answer{true, "1} , {\"ok\":true"})).at("ok"), false);
}

TEST(Origin, OnlyTheApplicationsOwnPagesCount) {
  // Scheme and host match without regard to case, and path, query and fragment are ignored. A
  // port, user info, another host, an empty host, a missing "//" or another scheme each refuse the
  // origin.
  const std::pair<const char*, bool> cases[] = {
      {"halvane://localhost/", true},
      {"halvane://localhost/index.html?lang=fr#top", true},
      {"HALVANE://LOCALHOST/assets/app.js", true},
      {"halvane://localhost", true},
      {"halvane://localhost:80/", false},
      {"halvane://user@localhost/", false},
      {"halvane://localhost.evil.example/", false},
      {"halvane://evil.example/", false},
      {"halvane:///index.html", false},
      {"halvane:localhost/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& [uri, ours] : cases) EXPECT_EQ(is_app_origin(uri), ours) << uri;
}

TEST(EventRegistry, DeliversToTheSubscribersOfEachWebView) {
  EventRegistry events;
  const unsigned a = events.listen("main", "status-updated");
  const unsigned b = events.listen("main", "status-updated");
  const unsigned c = events.listen("other", "status-updated");
  events.listen("main", "box-connected");
  // Two listens to the same event from the same web view get distinct ids.
  EXPECT_NE(a, b);

  auto targets = events.targets("status-updated");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].webview, "main");
  // Ids appear in the order they were handed out, grouped under their web view.
  EXPECT_EQ(targets[0].ids, (std::vector<unsigned>{a, b}));
  EXPECT_EQ(targets[1].ids, (std::vector<unsigned>{c}));
  // The second argument limits the targets to one web view.
  EXPECT_EQ(events.targets("status-updated", "other").size(), 1u);
  EXPECT_TRUE(events.targets("nobody-listens").empty());

  // Unlisten succeeds only when web view, event and id all match; a second unlisten of the same id
  // finds nothing.
  EXPECT_FALSE(events.unlisten("main", "box-connected", a)) << "id of another event";
  EXPECT_FALSE(events.unlisten("other", "status-updated", a)) << "id of another web view";
  EXPECT_TRUE(events.unlisten("main", "status-updated", a));
  EXPECT_FALSE(events.unlisten("main", "status-updated", a));
  EXPECT_EQ(events.targets("status-updated", "main")[0].ids, (std::vector<unsigned>{b}));

  // A new page in the web view starts without subscriptions, and ids are never reused.
  events.forget("main");
  EXPECT_TRUE(events.targets("box-connected").empty());
  // After forget, the next id is still greater than every id handed out before, here c.
  EXPECT_GT(events.listen("main", "box-connected"), c);
}

TEST(EventRegistry, EventNames) {
  // Names may hold only letters, digits, '-', '/', ':' and '_'; the bad cases break this with
  // empty text, a space, a quote, a non-ASCII letter and a dot.
  for (const char* good : {"status-updated", "navigate-settings", "a/b:c_d", "X9"}) {
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "status updated", "ping\"", "é", "a.b"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

}  // namespace
