// The status detector: the one long-lived task of the back end. It follows the box's event
// stream for the whole run, keeps DetectorState and the tray icon in step with what the box
// reports, tells the pages, and reconnects after a growing pause whenever the stream can't be
// opened or ends.
//
//   halvane::runtime::spawn(halvane::runtime::executor(),
//                           detector::detector_task(app, client, state, settings),
//                           "status detector");
//
// Every record goes to the target "halvane_app::detector". The task ends only with the run time
// (it is destroyed suspended at exit); nothing stops it before that.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "detector/sinks.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "state/state.hpp"

namespace halvane_app::detector {

inline constexpr std::string_view kLogTarget = "halvane_app::detector";

// The box's event stream. Fixed: it is not derived from the API client's base address.
inline constexpr std::string_view kStreamUrl = "http://192.168.100.1:4430/api/status/stream";

// The longest pause between two attempts, in pause units.
inline constexpr std::uint64_t kMaxDelay = 30;

// tor_bootstrap from which Tor counts as ready.
inline constexpr std::uint8_t kBootstrapComplete = 100;

// What the program fixes and tests replace.
struct DetectorSettings {
  std::string stream_url{kStreamUrl};
  // The length of one pause unit: the pauses are 1, 2, 4, 8, 16, then 30 units.
  std::chrono::steady_clock::duration pause_unit = std::chrono::seconds(1);
  // How long the box may take to answer the stream's head: one that accepts and then says
  // nothing, or only informational heads, is given up on like one that refuses.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // Probes on the open stream, so that a box gone without a word (a pulled cable) ends it after
  // 5 + 2 x 3 = 11 s of silence; a silent but living box answers them and keeps it open.
  halvane::net::KeepAlive keep_alive{std::chrono::seconds(5), std::chrono::seconds(2), 3};
  // Switches the kill switch off and returns once that is done; run once as the task starts,
  // before the stream is first asked for, its outcome ignored.
  std::function<void()> switch_kill_switch_off;

  // The program's settings: the box's stream, seconds, and the switch-off it is handed (the kill
  // switch lane's, so that it comes before any kill switch call of the page's).
  static DetectorSettings program(std::function<void()> switch_kill_switch_off);
};

// The task body: switches the kill switch off, then follows the stream for ever.
halvane::runtime::Task<void> detector_task(AppHandle app,
                                           std::shared_ptr<halvane::net::HttpClient> client,
                                           state::DetectorStateHandle state,
                                           DetectorSettings settings);

// Connects, reads, marks the box connected and disconnected, and reconnects, for ever.
halvane::runtime::Task<void> follow_status_stream(AppHandle app,
                                                  std::shared_ptr<halvane::net::HttpClient> client,
                                                  state::DetectorStateHandle state,
                                                  DetectorSettings settings);

// Turns a connected box into a disconnected one: clears the flag and the status and sets
// `last_bootstrap` back to 0 under the write lock, then emits "box-disconnected" and sets the
// tray to disconnected. Does nothing when the box is not marked connected.
halvane::runtime::Task<void> mark_disconnected(const AppHandle& app,
                                               const state::DetectorStateHandle& state,
                                               std::uint8_t& last_bootstrap);

// Logs "Retrying SSE connection in {delay}s", waits `delay` pause units on a timer of the
// calling task's executor, and returns the next delay: doubled, at most kMaxDelay.
halvane::runtime::Task<std::uint64_t> backoff(
    std::uint64_t delay, std::chrono::steady_clock::duration pause_unit = std::chrono::seconds(1));

// The delay after `delay`, without waiting.
constexpr std::uint64_t next_delay(std::uint64_t delay) {
  if (delay >= kMaxDelay) return delay;
  return delay * 2 < kMaxDelay ? delay * 2 : kMaxDelay;
}

}  // namespace halvane_app::detector
