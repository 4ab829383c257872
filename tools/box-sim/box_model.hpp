// The simulated box's own state and what it does on each request: a small state machine with
// time-driven steps (joining a Wi-Fi network, installing an update) that settle when the state is
// next looked at. Not thread-safe: the simulator runs on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace halvane::box_sim {

using Clock = std::chrono::steady_clock;

struct BoxConfig {
  bool setup_done = false;  // start as a box that has been set up (on Wi-Fi, tier 1)
  std::chrono::milliseconds wifi_delay{3000};
  std::chrono::milliseconds update_duration{5000};
  std::optional<std::string> offered_update;  // version of the box software on offer
  std::string update_changelog;
};

inline constexpr std::string_view box_software_version = "2.3.1";

class BoxModel {
 public:
  BoxModel(BoxConfig config, Clock::time_point now);

  // Back to the state the simulator started in.
  void reset(Clock::time_point now);

  // One status record, its 13 members in the record's order. `tor_bootstrap` is the value of
  // the stream that sends it: each stream climbs on its own.
  nlohmann::ordered_json status(std::uint8_t tor_bootstrap, Clock::time_point now);

  // Remembers the bootstrap value last sent on any stream, for the control port's view.
  void note_bootstrap_sent(std::uint8_t tor_bootstrap) { last_bootstrap_sent_ = tor_bootstrap; }

  // Requests. Each logs a line into the box's own log.
  void join_wifi(std::string ssid, Clock::time_point now);
  void set_bridges(std::string_view bridges, bool skip, Clock::time_point now);
  // Only whether an account was given is kept: the simulator has no use for the account itself.
  void complete_setup(unsigned tier, bool with_account, Clock::time_point now);
  void set_paused(bool paused, Clock::time_point now);
  void new_identity(Clock::time_point now);
  void factory_reset(Clock::time_point now);
  enum class UpdateStart { started, nothing_offered, already_running };
  UpdateStart start_update(Clock::time_point now);
  void reboot_started(Clock::time_point now);
  void reboot_finished(Clock::time_point now);

  std::uint8_t bridges_count() const { return bridges_count_; }

  // Answers of the GET requests.
  nlohmann::json wifi_networks() const;
  nlohmann::json config(Clock::time_point now);
  nlohmann::json logs() const;
  nlohmann::json update_check(Clock::time_point now);
  nlohmann::json update_status(Clock::time_point now);

  // Everything, for the control port.
  nlohmann::json snapshot(Clock::time_point now);

 private:
  void settle(Clock::time_point now);
  void log(std::string_view line, Clock::time_point now);
  std::uint64_t uptime_seconds(Clock::time_point now) const;

  BoxConfig config_;
  Clock::time_point boot_time_;

  bool setup_done_ = false;
  std::optional<unsigned> tier_;
  bool account_configured_ = false;

  bool wifi_connected_ = false;
  std::string wifi_ssid_;
  std::optional<std::string> wifi_joining_;
  Clock::time_point wifi_ready_at_{};

  std::uint8_t bridges_count_ = 0;
  bool bridges_skipped_ = false;

  bool paused_ = false;
  unsigned new_identities_ = 0;
  unsigned reboots_ = 0;
  std::uint8_t last_bootstrap_sent_ = 0;

  std::optional<std::string> offered_update_;
  std::string installed_version_{box_software_version};
  std::optional<Clock::time_point> update_started_;
  bool update_installed_ = false;

  std::deque<std::string> log_lines_;
};

}  // namespace halvane::box_sim
