// Fault modes, set through the control port or the command line, bend the answers as asked.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_harness.hpp"

namespace box_sim_test {
namespace {

using nlohmann::json;

// Posts the body, a single fault object or a list of them, to the control port's /fault. Each post
// replaces the faults in force: the case loop in BendOrdinaryAnswers depends on this, and so does
// posting "[]" to clear them. A failed ASSERT here returns from this helper only, so the calling
// test keeps running.
void set_faults(const SimProcess& sim, const std::string& faults) {
  const Reply reply = post(sim.control_port(), "/fault", faults);
  ASSERT_EQ(reply.status, 200U) << reply.body;
}

// Opens the status stream over a raw socket. If the response head cannot be read, it records a
// non-fatal failure and returns null, so each caller follows with ASSERT_TRUE(stream).
std::unique_ptr<RawStream> open_stream(const SimProcess& sim) {
  auto stream = RawStream::open(sim.api_port());
  EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error());
  return stream ? std::move(*stream) : nullptr;
}

// Two faults are in force at once. The stream fault has count 1, so the first matching request
// uses it up. The pause fault has no count and stays, and its status 500 replaces the 503 the
// stream shows without a status.
TEST(Faults, UnavailableHitsItsPathOnlyDoesNothingAndRunsOut) {
  SimProcess sim;
  set_faults(sim, R"([{"mode":"unavailable","path":"/api/status/stream","count":1},
                      {"mode":"unavailable","path":"/api/pause","status":500}])");
  const Reply refused = get(sim.api_port(), "/api/status/stream");
  EXPECT_EQ(refused.status, 503U);
  EXPECT_EQ(refused.header(http::field::content_type), "application/json");
  EXPECT_EQ(refused.json()["ok"], false);
  // Paths with no fault answer normally while the stream fault is in force.
  EXPECT_EQ(get(sim.api_port(), "/api/config").status, 200U);

  EXPECT_EQ(post(sim.api_port(), "/api/pause").status, 500U);
  // The refused pause never reaches the state machine, so the box still reports itself unpaused.
  EXPECT_EQ(get(sim.control_port(), "/state").json()["box"]["status"]["paused"], false);

  // The stream's fault was for one request: the next stream opens.
  auto stream = open_stream(sim);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status(), 200U);
  // After the stream opened, only the pause fault is left. A fault whose count runs out is removed
  // from the list, not merely skipped.
  const json faults = get(sim.control_port(), "/state").json()["faults"];
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_EQ(faults[0]["path"], "/api/pause");
}

// Each case installs one fault on one path and times a single GET. The case's check then judges
// the reply and the elapsed time against the clean answers captured before any fault was set.
TEST(Faults, BendOrdinaryAnswers) {
  SimProcess sim;
  const std::string config = get(sim.api_port(), "/api/config").body;
  const std::string scan = get(sim.api_port(), "/api/wifi/scan").body;
  // The scan must hold a multi-byte character, so the split_utf8 case has something to cut.
  ASSERT_NE(scan.find("Café"), std::string::npos);
  struct Case {
    std::string fault;
    std::string path;
    std::function<void(const halvane::Result<Reply>&, std::chrono::milliseconds took)> check;
  };
  // Unwraps a reply. When the request failed, it records a failure and gives an empty Reply so the
  // check can go on.
  const auto answered = [](const halvane::Result<Reply>& reply) {
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error());
    return reply.has_value() ? *reply : Reply{};
  };
  const std::vector<Case> cases = {
      {R"({"mode":"delay","delay_ms":250})", "/api/config",
       [&](const auto& reply, auto took) {
         EXPECT_EQ(answered(reply).body, config);
         EXPECT_GE(took, 250ms);
       }},
      {R"({"mode":"empty_body"})", "/api/config",
       [&](const auto& reply, auto) {
         EXPECT_EQ(answered(reply).status, 200U);
         EXPECT_EQ(answered(reply).body, "");
       }},
      {R"({"mode":"garbage"})", "/api/config",
       [&](const auto& reply, auto) {
         EXPECT_EQ(answered(reply).status, 200U);
         EXPECT_FALSE(json::accept(answered(reply).body));
       }},
      {R"({"mode":"drip","interval_ms":1})", "/api/config",
       [&](const auto& reply, auto took) {
         EXPECT_EQ(answered(reply).body, config);
         // Dripping one byte per millisecond means n bytes take at least n-1 ms, because the first
         // byte needs no wait. For example, a 500-byte config must take at least 499 ms.
         EXPECT_GE(took, std::chrono::milliseconds(config.size() - 1));
       }},
      {R"({"mode":"split_utf8","interval_ms":5})", "/api/wifi/scan",
       [&](const auto& reply, auto) { EXPECT_EQ(answered(reply).body, scan); }},
      {R"({"mode":"huge_line","size":300000})", "/api/config",
       [&](const auto& reply, auto) {
         const std::string body = answered(reply).body;
         EXPECT_EQ(body.size(), 300000U);
         // The whole answer is replaced by the requested number of 'x' bytes, with no JSON around
         // them.
         EXPECT_EQ(std::count(body.begin(), body.end(), 'x'), 300000);
       }},
      {R"({"mode":"close"})", "/api/config",
       [&](const auto& reply, auto) {
         // The connection is cut partway through the body, so a read expecting the full body must
         // fail.
         EXPECT_FALSE(reply.has_value()) << "a cut body read whole";
       }},
      {R"({"mode":"refuse"})", "/api/config",
       [&](const auto& reply, auto) { EXPECT_FALSE(reply.has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The path is added here, so each case's text carries only the mode and its settings.
    json fault = json::parse(c.fault);
    fault["path"] = c.path;
    set_faults(sim, fault.dump());
    // Only the fetch itself is timed, not installing the fault or checking the reply.
    const auto start = std::chrono::steady_clock::now();
    const auto reply = fetch(sim.api_port(), http::verb::get, c.path);
    c.check(reply, std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start));
    // A fault for one path leaves the others alone.
    EXPECT_EQ(get(sim.api_port(), "/api/logs").status, 200U);
  }
}

// The charset fault re-encodes the JSON answer and names the charset in its content type. Each
// case gives the bytes the answer must begin with and the bytes the posted SSID must appear as.
TEST(Faults, CharsetReencodesAnswersAndSaysSo) {
  SimProcess sim;
  struct Case {
    std::string charset;
    std::string prefix;
    std::string expected_ssid_bytes;
  };
  // The windows-1252 case keeps one byte per character. The utf-16le case expects a byte-order
  // mark, then the opening brace as two bytes, and twelve bytes for the six-character SSID.
  const std::vector<Case> cases = {
      {"windows-1252", "{", "Caf\xE9 \x80"},
      {"utf-16le", std::string("\xFF\xFE{\0", 4), std::string("C\0a\0f\0\xE9\0 \0\xAC\x20", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    set_faults(sim, R"({"mode":"charset","path":"/api/wifi","charset":")" + c.charset + "\"}");
    // The answer to a wifi post echoes the SSID, and that echo is what gets searched for.
    const Reply reply = post(sim.api_port(), "/api/wifi", R"({"password":"pw","ssid":"Café €"})");
    EXPECT_EQ(reply.status, 200U);
    EXPECT_EQ(reply.header(http::field::content_type), "application/json; charset=" + c.charset);
    EXPECT_TRUE(reply.body.starts_with(c.prefix));
    EXPECT_NE(reply.body.find(c.expected_ssid_bytes), std::string::npos);
  }
}

// Asks for ten blocks within three seconds. Getting two blocks without a time-out means the server
// ended the connection after two events.
TEST(Faults, StreamBreaksOffAfterTheGivenNumberOfEvents) {
  // A 20 ms interval makes both events arrive well within the three seconds.
  SimProcess sim({"--status-interval-ms", "20"});
  set_faults(sim, R"({"mode":"close","path":"/api/status/stream","events":2})");
  auto stream = open_stream(sim);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->read_blocks(10, 3s).size(), 2U);
  EXPECT_FALSE(stream->timed_out());
  EXPECT_FALSE(stream->ended_cleanly());  // no last chunk: the stream broke off
}

TEST(Faults, StreamSplitsTheSsidsCharactersAcrossChunks) {
  // With no join delay, the posted SSID is already in the first streamed record.
  SimProcess sim({"--wifi-delay-ms", "0"});
  post(sim.api_port(), "/api/wifi", R"({"password":"pw","ssid":"Café ☕"})");
  set_faults(sim, R"({"mode":"split_utf8","path":"/api/status/stream","interval_ms":5})");
  auto stream = open_stream(sim);
  ASSERT_TRUE(stream);
  const auto blocks = stream->read_blocks(1);
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(json::parse(blocks[0].data)["wifi_ssid"], "Café ☕");
  // chunks() keeps every chunk payload as it arrived, so chunk edges can be checked after the
  // block has been reassembled.
  const auto& chunks = stream->chunks();
  const auto ends_with = [&](const std::string& tail) {
    return std::any_of(chunks.begin(), chunks.end(),
                       [&](const std::string& chunk) { return chunk.ends_with(tail); });
  };
  EXPECT_TRUE(ends_with("Caf\xC3"));                    // é = C3 A9
  EXPECT_TRUE(ends_with("\xE2") && ends_with("\x98"));  // ☕ = E2 98 95
  // The last byte of the cut three-byte character must open a later chunk.
  EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(),
                          [](const std::string& chunk) { return chunk.starts_with("\x95"); }));
}

// Garbage is mixed in between events. The test counts whole status records and broken ones across
// 24 blocks, and notes whether any line lacks a colon or carries a byte that is not valid UTF-8.
TEST(Faults, StreamGarbageComesBetweenRealEvents) {
  SimProcess sim({"--status-interval-ms", "10"});
  set_faults(sim, R"({"mode":"garbage","path":"/api/status/stream"})");
  auto stream = open_stream(sim);
  ASSERT_TRUE(stream);
  int records = 0;
  int broken_data = 0;
  bool field_without_colon = false;
  bool not_utf8 = false;
  for (const auto& block : stream->read_blocks(24)) {
    for (const auto& line : block.lines) {
      field_without_colon = field_without_colon || line == "data";
      not_utf8 = not_utf8 || line.find('\xFF') != std::string::npos;
    }
    if (block.event != "status") continue;
    const json record = json::parse(block.data, nullptr, false);
    // A whole record is an object with the thirteen status keys. Any other data under a status
    // event, including data that failed to parse, counts as broken.
    if (record.is_object() && record.size() == 13) {
      ++records;
    } else {
      ++broken_data;
    }
  }
  // Only lower bounds are checked, because how the garbage is spread over 24 blocks is not fixed.
  EXPECT_GE(records, 8);
  EXPECT_GE(broken_data, 4);
  EXPECT_TRUE(field_without_colon);
  EXPECT_TRUE(not_utf8);
}

// With no size given, the huge line is 8 MiB after "data: " and has no line end anywhere.
TEST(Faults, StreamHugeLineHasNoEndOfLine) {
  SimProcess sim;
  set_faults(sim, R"({"mode":"huge_line","path":"/api/status/stream"})");
  auto stream = open_stream(sim);
  ASSERT_TRUE(stream);
  std::string body;
  while (auto chunk = stream->next_chunk()) body += *chunk;
  EXPECT_TRUE(stream->ended_cleanly());
  ASSERT_TRUE(body.starts_with("data: "));
  EXPECT_EQ(body.size(), 6U + 8 * 1024 * 1024);  // the default size
  EXPECT_EQ(body.find('\n'), std::string::npos);
}

// With a step of 50, bootstrap climbs 0, 50, 100, and the bootstrap_string fault sends each value
// as a percent string.
TEST(Faults, StreamSendsBootstrapAsTextOrDripsByteByByte) {
  SimProcess sim({"--status-interval-ms", "20", "--bootstrap-step", "50"});
  set_faults(sim, R"({"mode":"bootstrap_string","path":"/api/status/stream"})");
  auto stream = open_stream(sim);
  ASSERT_TRUE(stream);
  std::vector<json> values;
  for (const auto& block : stream->read_blocks(3)) {
    values.push_back(json::parse(block.data)["tor_bootstrap"]);
  }
  EXPECT_EQ(values, (std::vector<json>{"0%", "50%", "100%"}));

  // This post replaces the bootstrap_string fault, so the second stream carries plain numeric
  // records that are dripped.
  set_faults(sim, R"({"mode":"drip","path":"/api/status/stream","interval_ms":1})");
  auto dripping = open_stream(sim);
  ASSERT_TRUE(dripping);
  const auto blocks = dripping->read_blocks(1);
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(json::parse(blocks[0].data).size(), 13U);
  // Each byte of the first record comes in its own chunk, so one whole record takes over 200
  // chunks.
  EXPECT_GT(dripping->chunks().size(), 200U);
  for (const auto& chunk : dripping->chunks()) EXPECT_EQ(chunk.size(), 1U);
}

// A refuse fault with no path applies to every connection. Its count of 2 lets the third
// connection through.
TEST(Faults, RefusingEveryConnectionClosesBeforeReadingAndRunsOut) {
  SimProcess sim;
  set_faults(sim, R"({"mode":"refuse","count":2})");
  for (int i = 0; i < 2; ++i) {
    // The TCP connection is accepted, so connected() is true. The simulator then closes it before
    // reading any request.
    HttpConnection connection(sim.api_port());
    ASSERT_TRUE(connection.connected());
    EXPECT_TRUE(connection.closed_by_peer()) << "connection " << i << " was not closed at once";
  }
  EXPECT_EQ(get(sim.api_port(), "/api/config").status, 200U);
}

// A fault given on the command line with no path hits every box path, the stream included.
TEST(Faults, ComeFromTheCommandLineAndBadOnesAreRefused) {
  SimProcess sim({"--fault", R"({"mode":"unavailable","status":502})"});
  EXPECT_EQ(get(sim.api_port(), "/api/logs").status, 502U);
  EXPECT_EQ(get(sim.api_port(), "/api/status/stream").status, 502U);

  // The bad faults are, in turn: an unknown mode, an unknown key, a path without a leading slash,
  // a status below 100, a zero interval, an unknown charset, a missing mode, a list holding a
  // non-object, and malformed JSON.
  for (const std::string bad : {
           R"({"mode":"sideways"})",
           R"({"mode":"delay","delay":5})",
           R"({"mode":"delay","path":"api/config"})",
           R"({"mode":"unavailable","status":99})",
           R"({"mode":"drip","interval_ms":0})",
           R"({"mode":"charset","charset":"latin-9"})",
           R"({"path":"*"})",
           R"([{"mode":"delay"},3])",
           "{",
       }) {
    const Reply reply = post(sim.control_port(), "/fault", bad);
    EXPECT_EQ(reply.status, 400U) << bad;
    EXPECT_TRUE(reply.json()["error"].is_string()) << bad;
  }
  // Refused faults leave the ones in force alone; an empty list clears them.
  EXPECT_EQ(get(sim.api_port(), "/api/logs").status, 502U);
  // An empty list clears every fault, so the logs answer 200 again.
  set_faults(sim, "[]");
  EXPECT_EQ(get(sim.api_port(), "/api/logs").status, 200U);
}

}  // namespace
}  // namespace box_sim_test
