// Test support for the detector: a recorder of its events and tray changes in one sequence,
// and a harness that runs detector_task on an io_context of the test's own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detector/detector.hpp"
#include "detector/sinks.hpp"
#include "state/state.hpp"

namespace halvane_app::detector::testing {

using namespace std::chrono_literals;

// The state as a reader saw it, by copy.
state::DetectorState snapshot(const state::DetectorStateHandle& state);

// One call the detector made, in the order of the calls.
struct Entry {
  // "box-connected", "status-updated 40" (with the status's tor_bootstrap), "tray 1", or a
  // note of the test's own.
  std::string text;
  nlohmann::ordered_json payload;
  // With lock probing on: whether a reader could take the state's lock during the call, and
  // what that reader saw.
  std::optional<bool> lock_free;
  std::optional<state::DetectorState> seen;
};

class Recorder final : public EventSink, public TraySink {
 public:
  // With `probed`, every call checks from another thread whether the state's lock is free.
  explicit Recorder(state::DetectorStateHandle probed = nullptr);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void update_tray(tray::TrayState state) override;
  void note(std::string text);

  std::vector<Entry> entries() const;
  std::vector<std::string> sequence() const;
  // Waits until at least `count` entries are recorded; false after `limit`.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 20s) const;
  // Waits until an entry with this text is recorded.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 20s) const;

 private:
  void add(Entry entry);

  state::DetectorStateHandle probed_;
  std::unique_ptr<boost::asio::io_context> probe_io_;
  std::thread probe_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Runs detector_task against `stream_url` on two threads of an io_context of its own, with
// pauses of `pause_unit` and a kill switch that only leaves a note. Stops on destruction.
class DetectorRun {
 public:
  struct Options {
    std::chrono::steady_clock::duration pause_unit = 2ms;
    std::chrono::milliseconds connect_timeout = 3000ms;
    // The program's own unless a test says otherwise.
    std::optional<std::chrono::milliseconds> head_timeout;
    bool probe_locks = false;
    // Called when the kill switch is switched off, before the note is left.
    std::function<void()> on_kill_switch;
  };

  DetectorRun(std::string stream_url, const Options& options);
  ~DetectorRun();
  DetectorRun(const DetectorRun&) = delete;
  DetectorRun& operator=(const DetectorRun&) = delete;

  Recorder& recorder() { return *recorder_; }
  const state::DetectorStateHandle& state() const { return state_; }

 private:
  boost::asio::io_context io_;
  state::DetectorStateHandle state_;
  std::shared_ptr<Recorder> recorder_;
  std::vector<std::thread> threads_;
};

inline constexpr std::string_view kKillSwitchNote = "kill switch off";

// The malformed statuses that a run's warning messages account for: those written whole, and
// those that the counts between them say.
inline std::uint64_t malformed_accounted(const std::vector<std::string>& warnings) {
  constexpr std::string_view whole = "Failed to parse SSE status: ";
  constexpr std::string_view counted = "… and ";
  std::uint64_t seen = 0;
  for (const std::string& warning : warnings) {
    if (warning.starts_with(whole)) {
      ++seen;
    } else if (warning.starts_with(counted)) {
      seen += std::stoull(warning.substr(counted.size()));
    }
  }
  return seen;
}

}  // namespace halvane_app::detector::testing
