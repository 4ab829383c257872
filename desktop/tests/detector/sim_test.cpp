// The detector against the box simulator, with the simulator's own faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/logging.hpp"
#include "recorder.hpp"
#include "sim_process.hpp"

namespace halvane_app::detector::testing {
namespace {

using Strings = std::vector<std::string>;

// Both expected sequences below start with this entry, so it is held as a std::string to compare
// against the recorder's strings.
const std::string kKill(kKillSwitchNote);

class SimulatorTest : public ::testing::Test {
 protected:
  SimulatorTest() { logging::init_logging("info", "never"); }

  // Collects only warn-level messages from everything captured so far in this test.
  Strings warnings() const {
    Strings messages;
    for (const auto& record : capture_.records()) {
      if (record.level == logging::Level::warn) messages.push_back(record.message);
    }
    return messages;
  }

  // Counts warn-level records whose message begins with `prefix`, for messages that end in varying
  // details.
  std::size_t warnings_starting(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& record : capture_.records()) {
      if (record.level == logging::Level::warn && record.message.starts_with(prefix)) ++count;
    }
    return count;
  }

  logging::RecordCapture capture_;
};

// The count is clamped to the size, so a short recording compares as a shorter list and fails
// cleanly instead of reading past the end.
Strings first(const Strings& all, std::size_t count) {
  return Strings(all.begin(),
                 all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())));
}

TEST_F(SimulatorTest, GarbageBetweenTheStatusesChangesNothing) {
  // Statuses every 30 ms, tor_bootstrap rising by 50 per status, and garbage written between
  // events on the status stream.
  SimProcess sim({"--status-interval-ms", "30", "--bootstrap-step", "50", "--fault",
                  R"({"mode":"garbage","path":"/api/status/stream"})"});
  DetectorRun run(sim.stream_url(), {});
  ASSERT_TRUE(run.recorder().wait_for("tor-bootstrap-complete"));
  // Waits until the recorder holds the ten entries compared below.
  ASSERT_TRUE(run.recorder().wait_for(10));
  EXPECT_EQ(
      first(run.recorder().sequence(), 10),
      (Strings{kKill, "box-connected", "tray 1", "tray 1", "status-updated 0", "tray 1",
               "status-updated 50", "tor-bootstrap-complete", "tray 2", "status-updated 100"}));
  // The two malformed "status" events before the first two real ones: the first written whole,
  // the second, within the same second, counted.
  EXPECT_GE(warnings_starting("Failed to parse SSE status: "), 1U);
  EXPECT_GE(malformed_accounted(warnings()), 2U);
  // Garbage must be handled as bad events, never as a broken stream.
  EXPECT_EQ(warnings_starting("SSE stream error"), 0U);
  // Entry 9 is "status-updated 100". Its payload must carry exactly these keys in this order,
  // whatever garbage came before it.
  const auto payload = run.recorder().entries()[9].payload;
  Strings keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (Strings{"tor_bootstrap", "wifi_connected", "wifi_ssid", "bridges_count",
                     "noise_active", "jitter_active", "led_color", "uptime_seconds", "setup_done",
                     "paused", "local_ip", "pi_update_available", "pi_update_version"}));
}

// The close fault ends each stream after three events, so each connection shows 0, 50 and 100 and
// then disconnects.
TEST_F(SimulatorTest, AStreamThatBreaksOffIsFollowedByAFreshStart) {
  // Each stream starts from tor_bootstrap 0 and breaks off after its third event (100).
  SimProcess sim({"--status-interval-ms", "20", "--bootstrap-step", "50", "--fault",
                  R"({"mode":"close","path":"/api/status/stream","events":3})"});
  DetectorRun run(sim.stream_url(), {});
  // 23 entries are the kill-switch entry plus two runs of the eleven-entry stream below.
  ASSERT_TRUE(run.recorder().wait_for(23));
  const Strings one_stream = {"box-connected",          "tray 1", "tray 1",
                              "status-updated 0",       "tray 1", "status-updated 50",
                              "tor-bootstrap-complete", "tray 2", "status-updated 100",
                              "box-disconnected",       "tray 0"};
  Strings expected = {kKill};
  expected.insert(expected.end(), one_stream.begin(), one_stream.end());
  // The second connection must repeat the first exactly, starting again from box-connected and
  // tor_bootstrap 0.
  expected.insert(expected.end(), one_stream.begin(), one_stream.end());
  EXPECT_EQ(first(run.recorder().sequence(), 23), expected);
  // Each break must be logged as a stream error, so at least one per stream.
  EXPECT_GE(warnings_starting("SSE stream error: "), 2U);
}

}  // namespace
}  // namespace halvane_app::detector::testing
