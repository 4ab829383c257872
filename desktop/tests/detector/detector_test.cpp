// The detector against a scripted box on 127.0.0.1: events and tray changes in their order,
// the records, the pauses, the state and the lock around each call.
#include "detector/detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "box_status/box_status.hpp"
#include "logging/logging.hpp"
#include "net/error.hpp"
#include "recorder.hpp"
#include "scripted_box.hpp"
#include "text/escape.hpp"

namespace halvane_app::detector::testing {
namespace {

using Strings = std::vector<std::string>;

const std::string kKill(kKillSwitchNote);

class DetectorTest : public ::testing::Test {
 protected:
  DetectorTest() { logging::init_logging("debug", "never"); }

  void start(std::vector<ScriptedBox::Script> scripts, ScriptedBox::Script after,
             const DetectorRun::Options& options = {}) {
    box_ = std::make_unique<ScriptedBox>(std::move(scripts), std::move(after));
    run_ = std::make_unique<DetectorRun>(box_->stream_url(), options);
  }

  Recorder& recorder() { return run_->recorder(); }

  // The detector's records, as "<level> <message>".
  Strings records() const {
    Strings texts;
    for (const auto& record : capture_.records()) {
      if (record.target != kLogTarget) continue;
      texts.push_back(std::string(spdlog::level::to_string_view(record.level).data()) + ' ' +
                      record.message);
    }
    return texts;
  }

  Strings records_starting(std::string_view prefix) const {
    Strings texts;
    for (const auto& text : records()) {
      if (text.starts_with(prefix)) texts.push_back(text);
    }
    return texts;
  }

  logging::RecordCapture capture_;
  // Declared first, destroyed last: the detector stops before the box goes.
  std::unique_ptr<ScriptedBox> box_;
  std::unique_ptr<DetectorRun> run_;
};

std::string payload_text(const Entry& entry) {
  return entry.payload.dump();
}

TEST_F(DetectorTest, SwitchesTheKillSwitchOffThenReadsASilentStreamWithoutTimeLimit) {
  DetectorRun::Options options;
  options.connect_timeout = 100ms;  // far shorter than the silence: no timer may end the stream
  // A loaded machine may let the short connect time-out pass before the client sees its
  // connection made: every connection gets the same silent stream, and the one that took counts.
  start({}, stream_then_hold({}), options);
  ASSERT_TRUE(recorder().wait_for(3));
  std::this_thread::sleep_for(1s);

  EXPECT_EQ(recorder().sequence(), (Strings{kKill, "box-connected", "tray 1"}));
  EXPECT_EQ(recorder().entries()[1].payload, nullptr);
  ASSERT_FALSE(box_->requests().empty());
  const auto request = box_->requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/status/stream");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  // The stream is still open: nothing after its start.
  const Strings all = records();
  ASSERT_GE(all.size(), 2U);
  EXPECT_EQ(Strings(all.end() - 2, all.end()),
            (Strings{"info Connecting to SSE: " + box_->stream_url(), "info SSE connected"}));
  const auto state = snapshot(run_->state());
  EXPECT_TRUE(state.connected);
  EXPECT_FALSE(state.last_status);
}

TEST_F(DetectorTest, SwitchesTheKillSwitchOffBeforeTheFirstAttempt) {
  // The hook runs inside the task; the box exists by then and has seen no connection.
  auto box = std::make_unique<ScriptedBox>(std::vector<ScriptedBox::Script>{stream_then_hold({})},
                                           hang_up());
  std::size_t seen = 99;
  DetectorRun::Options options;
  options.on_kill_switch = [&box, &seen] { seen = box->connection_count(); };
  DetectorRun run(box->stream_url(), options);
  ASSERT_TRUE(run.recorder().wait_for(3));
  EXPECT_EQ(seen, 0U);
  EXPECT_EQ(run.recorder().sequence(), (Strings{kKill, "box-connected", "tray 1"}));
}

TEST_F(DetectorTest, BootstrapCompletesEachTimeItReaches100FromBelow) {
  // The third status carries text that needs escaping and an update version, and is paused: the
  // tray shows it paused, never protected, though Tor is at 100.
  const std::string special =
      "{\"tor_bootstrap\":100,\"wifi_connected\":true,\"wifi_ssid\":\"Caf\\u00e9 \\\"x\\\" \\\\ "
      "\\u0001 \xE2\x98\x95\",\"bridges_count\":0,\"noise_active\":true,\"jitter_active\":false,"
      "\"led_color\":\"green\",\"uptime_seconds\":18446744073709551615,\"setup_done\":true,"
      "\"paused\":true,\"local_ip\":\"\",\"pi_update_available\":true,"
      "\"pi_update_version\":\"2.1.0\"}";
  const Strings sent = {status_json(40), status_json(100), special, status_json(60),
                        status_json(100)};
  std::vector<std::string> events;
  for (const auto& data : sent) events.push_back(status_event(data));
  start({stream_then_hold(events)}, hang_up());
  ASSERT_TRUE(recorder().wait_for(15));

  EXPECT_EQ(recorder().sequence(),
            (Strings{kKill, "box-connected", "tray 1",                          //
                     "tray 1", "status-updated 40",                             //
                     "tor-bootstrap-complete", "tray 2", "status-updated 100",  //
                     "tray 3", "status-updated 100",                            //
                     "tray 1", "status-updated 60",                             //
                     "tor-bootstrap-complete", "tray 2", "status-updated 100"}));
  // Each payload is the record as write_box_status writes it, keys in declaration order.
  Strings payloads;
  for (const auto& entry : recorder().entries()) {
    if (entry.text.starts_with("status-updated")) payloads.push_back(payload_text(entry));
  }
  Strings expected;
  for (const auto& data : sent)
    expected.push_back(box_status::write_box_status(*box_status::read_box_status(data)));
  EXPECT_EQ(payloads, expected);
  EXPECT_EQ(snapshot(run_->state()).last_status, *box_status::read_box_status(sent.back()));
  EXPECT_TRUE(records_starting("warn").empty());
}

TEST_F(DetectorTest, TheFirstStatusOfANewConnectionCompletesTheBootstrapAgain) {
  const std::string ready = status_event(status_json(100));
  start({stream_then_end({ready}), stream_then_hold({ready})}, hang_up());
  ASSERT_TRUE(recorder().wait_for(13));
  EXPECT_EQ(recorder().sequence(),
            (Strings{kKill, "box-connected", "tray 1", "tor-bootstrap-complete", "tray 2",
                     "status-updated 100", "box-disconnected", "tray 0",  //
                     "box-connected", "tray 1", "tor-bootstrap-complete", "tray 2",
                     "status-updated 100"}));
}

TEST_F(DetectorTest, EveryEndOfAStreamDisconnectsAndThePauseStaysOneUnit) {
  start({stream_then_end({}), stream_then_cut({": hello\n"}), stream_then_hold({})}, hang_up());
  ASSERT_TRUE(recorder().wait_for(11));
  EXPECT_EQ(recorder().sequence(), (Strings{kKill, "box-connected", "tray 1", "box-disconnected",
                                            "tray 0", "box-connected", "tray 1", "box-disconnected",
                                            "tray 0", "box-connected", "tray 1"}));
  const std::string connecting = "info Connecting to SSE: " + box_->stream_url();
  EXPECT_EQ(records(),
            (Strings{connecting, "info SSE connected", "info SSE stream ended (EOF)",
                     "info Retrying SSE connection in 1s",  //
                     connecting, "info SSE connected",
                     "warning SSE stream error: " + halvane::net::Error::body("").message(),
                     "info Retrying SSE connection in 1s",  //
                     connecting, "info SSE connected"}));
  const auto state = snapshot(run_->state());
  EXPECT_TRUE(state.connected);
}

TEST_F(DetectorTest, FailedAttemptsEmitNothingAndPauseLongerEachTime) {
  std::vector<ScriptedBox::Script> scripts = {hang_up()};
  for (int i = 0; i < 5; ++i) scripts.push_back(refuse_with(503, "Service Unavailable"));
  scripts.push_back(refuse_with(599, "Whatever"));
  scripts.push_back(stream_then_end({}));
  scripts.push_back(refuse_with(503, "Service Unavailable"));
  scripts.push_back(stream_then_hold({}));
  DetectorRun::Options options;
  options.pause_unit = 3ms;
  start(std::move(scripts), hang_up(), options);
  ASSERT_TRUE(recorder().wait_for(7));

  EXPECT_EQ(recorder().sequence(), (Strings{kKill, "box-connected", "tray 1", "box-disconnected",
                                            "tray 0", "box-connected", "tray 1"}));
  const std::vector<int> delays = {1, 2, 4, 8, 16, 30, 30, 1, 2};
  Strings retries;
  for (const int delay : delays) {
    retries.push_back("info Retrying SSE connection in " + std::to_string(delay) + "s");
  }
  EXPECT_EQ(records_starting("info Retrying"), retries);
  EXPECT_EQ(records_starting("debug"),
            (Strings{"debug SSE connection failed: " +
                     halvane::net::Error::send(box_->stream_url(), "").message()}));
  Strings refusals(5, "warning SSE connection returned status: 503 Service Unavailable");
  refusals.push_back("warning SSE connection returned status: 599 <unknown status code>");
  refusals.push_back("warning SSE connection returned status: 503 Service Unavailable");
  EXPECT_EQ(records_starting("warning"), refusals);
  // Each pause lasts at least its delay in units; a timer never fires early.
  const auto accepted = box_->accept_times();
  ASSERT_EQ(accepted.size(), delays.size() + 1);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    EXPECT_GE(accepted[i + 1] - accepted[i], options.pause_unit * delays[i]) << "pause " << i;
  }
}

TEST_F(DetectorTest, ABoxThatNeverAnswersTheHeadIsGivenUpLikeARefusal) {
  auto silent = [](BoxConnection& connection) {
    RequestHead head;
    if (connection.read_request(head)) connection.hold_open();
  };
  auto informational_only = [](BoxConnection& connection) {
    RequestHead head;
    if (!connection.read_request(head)) return;
    while (connection.write("HTTP/1.1 102 Processing\r\n\r\n")) std::this_thread::sleep_for(10ms);
  };
  DetectorRun::Options options;
  // Long enough for a loaded machine to take a head sent at once.
  options.head_timeout = 1s;
  start({silent, informational_only, stream_then_hold({})}, hang_up(), options);
  ASSERT_TRUE(recorder().wait_for(3));
  // The head deadline is the head's alone: a stream silent for longer stays open.
  std::this_thread::sleep_for(1500ms);

  EXPECT_EQ(recorder().sequence(), (Strings{kKill, "box-connected", "tray 1"}));
  const std::string failed =
      "debug SSE connection failed: " + halvane::net::Error::send(box_->stream_url(), "").message();
  EXPECT_EQ(records_starting("debug"), (Strings{failed, failed}));
  EXPECT_EQ(records_starting("info Retrying"),
            (Strings{"info Retrying SSE connection in 1s", "info Retrying SSE connection in 2s"}));
  EXPECT_EQ(box_->connection_count(), 3U);
}

TEST_F(DetectorTest, LocksTheStateOnlyWhereTheConnectionIsMarked) {
  const std::string bad = "{\"tor_bootstrap\": 100, \"wifi_connected\": tru";
  DetectorRun::Options options;
  options.probe_locks = true;
  start({stream_then_end({status_event(status_json(60)), status_event(bad), "event: status\n\n",
                          status_event(status_json(100))}),
         stream_then_hold({})},
        hang_up(), options);
  ASSERT_TRUE(recorder().wait_for(12));
  const auto entries = recorder().entries();
  ASSERT_EQ(recorder().sequence(),
            (Strings{kKill, "box-connected", "tray 1",                          //
                     "tray 1", "status-updated 60",                             //
                     "tor-bootstrap-complete", "tray 2", "status-updated 100",  //
                     "box-disconnected", "tray 0", "box-connected", "tray 1"}));
  // Held while the flag is set, "box-connected" goes out and the tray follows; free around
  // every other call.
  const std::vector<bool> free = {true, false, false, true, true,  true,
                                  true, true,  true,  true, false, false};
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].lock_free, free[i]) << entries[i].text << " at " << i;
  }
  // The tray changes before the status is stored, the pages hear of it after.
  const auto status_60 = *box_status::read_box_status(status_json(60));
  EXPECT_EQ(entries[3].seen->last_status, std::nullopt);
  EXPECT_EQ(entries[4].seen->last_status, status_60);
  // The two failed parses left the good status stored.
  EXPECT_EQ(entries[5].seen->last_status, status_60);
  EXPECT_EQ(entries[6].seen->last_status, status_60);
  // Disconnected: flag and status cleared together before anyone hears of it.
  EXPECT_FALSE(entries[8].seen->connected);
  EXPECT_EQ(entries[8].seen->last_status, std::nullopt);

  EXPECT_EQ(records_starting("warning"),
            (Strings{"warning Failed to parse SSE status: " +
                         box_status::read_box_status(bad).error() + " | data: " + bad,
                     // Another within the second: counted, and said when the stream ends.
                     "warning … and 1 more malformed status"}));
}

// The detector's records of the run as the log holds them, and their size there: each line has
// the time, the level and the target before the message.
struct LogExtent {
  std::size_t bytes = 0;
  Strings warnings;
};

LogExtent log_extent(const logging::RecordCapture& capture) {
  LogExtent extent;
  for (const auto& record : capture.records()) {
    if (record.target != kLogTarget) continue;
    extent.bytes += std::string_view("[2025-01-31T09:15:02Z WARN  ] \n").size() +
                    record.target.size() + record.message.size();
    if (record.level == logging::Level::warn) extent.warnings.push_back(record.message);
  }
  return extent;
}

// A box that repeats one malformed status, long and shifted each time: each record keeps a few
// hundred bytes of it, and the others are counted into a record, whatever the pace.
TEST_F(DetectorTest, AFloodOfOneMalformedStatusIsCutAndCounted) {
  const auto bad = [](std::size_t i) {
    return "{\"tor_bootstrap\": \"" + std::string(4000 + i % 7, 'x') + "\"}";
  };
  std::vector<std::string> events;
  for (std::size_t i = 0; i < 500; ++i) events.push_back(status_event(bad(i)));
  events.push_back(status_event(status_json(60)));
  start({stream_then_hold(events)}, hang_up());
  ASSERT_TRUE(recorder().wait_for(5));
  EXPECT_EQ(recorder().sequence(),
            (Strings{kKill, "box-connected", "tray 1", "tray 1", "status-updated 60"}));

  const std::string error = box_status::read_box_status(bad(0)).error();
  const std::string whole =
      "Failed to parse SSE status: " + error + " | data: " + halvane::text::loggable(bad(0));
  EXPECT_LT(whole.size(), 1000U);
  const Strings warnings = log_extent(capture_).warnings;
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), whole);
  // The count is said before the good status that ends the run: the records account for every
  // one of the 500 then.
  EXPECT_EQ(malformed_accounted(warnings), 500U);
  for (const std::string& warning : warnings) EXPECT_LT(warning.size(), 1000U);
  EXPECT_LE(warnings.size(), 20U);
}

// A box that sends malformed statuses as fast as it can for ten seconds, never the same twice:
// a wrong type whose value changes, and a record short of its fields whose number changes, in
// turn. The log holds a few
// records a second, and together they account for every status sent.
TEST_F(DetectorTest, AFloodOfDifferingMalformedStatusesLeavesAFewRecordsASecond) {
  std::atomic<std::uint64_t> sent = 0;
  const ScriptedBox::Script flood = [&sent](BoxConnection& connection) {
    RequestHead head;
    if (!connection.read_request(head) || !connection.write(stream_head())) return;
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::uint64_t count = 0;
    std::string batch;
    while (std::chrono::steady_clock::now() < until) {
      batch.clear();
      for (int i = 0; i < 64; ++i, ++count) {
        const std::string n = std::to_string(count);
        batch += status_event(count % 2 == 0
                                  ? "{\"tor_bootstrap\":1,\"wifi_connected\":\"v" + n + "\"}"
                                  : "{\"tor_bootstrap\":" + std::to_string(256 + count) + "}");
      }
      if (!connection.write(chunk(batch))) return;
      sent = count;
    }
    connection.write(kLastChunk);
  };
  start({flood}, hang_up());
  // The stream's end comes once the detector has read all that was sent.
  ASSERT_TRUE(recorder().wait_for("box-disconnected", 120s));

  const LogExtent extent = log_extent(capture_);
  EXPECT_LT(extent.bytes, 100'000U);
  ASSERT_GT(sent.load(), 1000U);
  EXPECT_EQ(malformed_accounted(extent.warnings), sent.load());
  EXPECT_TRUE(std::any_of(extent.warnings.begin(), extent.warnings.end(), [](const auto& text) {
    return text.starts_with("… and ") && text.ends_with(" more malformed statuses");
  }));
}

// The reader's own tests feed it 100 MiB and watch what it holds; here a line as long goes
// through the client and the stream.
TEST_F(DetectorTest, AHugeLineIsDroppedAndTheStreamGoesOn) {
  const ScriptedBox::Script huge = [](BoxConnection& connection) {
    RequestHead head;
    if (!connection.read_request(head) || !connection.write(stream_head())) return;
    if (!connection.write(chunk("event: status\ndata: "))) return;
    const std::string filler = chunk(std::string(std::size_t{64} << 10, 'x'));
    for (int i = 0; i < 1600; ++i) {  // 100 MiB
      if (!connection.write(filler)) return;
    }
    connection.write(chunk("\n\n" + status_event(status_json(100))));
    connection.hold_open();
  };
  start({huge}, hang_up());
  ASSERT_TRUE(recorder().wait_for(6, 60s));
  EXPECT_EQ(recorder().sequence(),
            (Strings{kKill, "box-connected", "tray 1", "tor-bootstrap-complete", "tray 2",
                     "status-updated 100"}));
  EXPECT_EQ(records_starting("warning"),
            (Strings{"warning SSE line longer than 1048576 bytes dropped"}));
}

TEST_F(DetectorTest, ACharacterSplitAcrossReadsArrivesWhole) {
  // "Café ☕ 𝄞" with each multi-byte character cut between two writes.
  const std::string ssid = "Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9D\x84\x9E";
  std::string data = status_json(20);
  data.replace(data.find("Livebox-4A2C"), 12, ssid);
  const std::string event = status_event(data);
  const ScriptedBox::Script split = [event](BoxConnection& connection) {
    RequestHead head;
    if (!connection.read_request(head) || !connection.write(stream_head())) return;
    std::size_t from = 0;
    for (std::size_t i = 0; i < event.size(); ++i) {
      // Cut after the lead byte of every character of two bytes or more.
      if ((static_cast<unsigned char>(event[i]) & 0xC0) == 0xC0) {
        connection.write(chunk(event.substr(from, i + 1 - from)));
        std::this_thread::sleep_for(20ms);
        from = i + 1;
      }
    }
    connection.write(chunk(event.substr(from)));
    connection.hold_open();
  };
  start({split}, hang_up());
  ASSERT_TRUE(recorder().wait_for(5));
  const auto entries = recorder().entries();
  EXPECT_EQ(recorder().sequence(),
            (Strings{kKill, "box-connected", "tray 1", "tray 1", "status-updated 20"}));
  EXPECT_EQ(entries[4].payload.at("wifi_ssid"), ssid);
  EXPECT_TRUE(records_starting("warning").empty());
}

}  // namespace
}  // namespace halvane_app::detector::testing
