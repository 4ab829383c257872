/*
 * Simulates the box's state in memory and derives every answer from it at a given time. A Wi-Fi
 * join and an update install are stored as deadlines and applied lazily by settle, which many
 * readers and mutators call first with the caller's now. Results therefore depend on the now
 * passed in, not on timers. Each change also appends a line, stamped with time since boot, to a
 * bounded log.
 */
#include "box_model.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace halvane::box_sim {
namespace {

using nlohmann::json;

struct Network {
  std::string_view ssid;
  unsigned signal;
  std::string_view security;
};

// What a scan finds, always the same so that tests can pick a network by name. One name has
// characters outside ASCII, as real networks often do.
constexpr std::array<Network, 5> networks_in_range = {{
    {"Livebox-4A2C", 82, "WPA2"},
    {"Café de la Gare", 67, "WPA2"},
    {"FreeWifi", 54, "Open"},
    {"Bbox-9F31E2", 38, "WPA2/WPA3"},
    {"DIRECT-c4-HP LaserJet", 17, "WPA2"},
}};

// Once this many lines are kept, log drops the oldest for each new one.
constexpr std::size_t log_capacity = 200;
constexpr std::string_view box_local_ip = "192.168.1.57";

// Bridge lines that say something; blank lines and surrounding white space don't count.
std::uint8_t count_bridge_lines(std::string_view bridges) {
  // The lines "a", "", "  ", "b" count 2, and a trailing newline adds nothing. '\r' counts as
  // blank, so blank CRLF lines are skipped, and the result is capped at 255 to fit the byte.
  unsigned count = 0;
  while (!bridges.empty()) {
    const auto end = bridges.find('\n');
    const auto line = bridges.substr(0, end);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) ++count;
    if (end == std::string_view::npos) break;
    bridges.remove_prefix(end + 1);
  }
  return static_cast<std::uint8_t>(std::min(count, 255U));
}

}  // namespace

BoxModel::BoxModel(BoxConfig config, Clock::time_point now)
    : config_(std::move(config)), boot_time_(now) {
  offered_update_ = config_.offered_update;
  log("halvane-box " + std::string(box_software_version) + " starting", now);
  // A preset setup gives tier 1, a link to the first scanned network and bridges skipped, as if
  // setup had run.
  if (config_.setup_done) {
    setup_done_ = true;
    tier_ = 1;
    wifi_connected_ = true;
    wifi_ssid_ = networks_in_range.front().ssid;
    bridges_skipped_ = true;
    log("wifi: connected to " + wifi_ssid_, now);
  }
  log("tor: bootstrapping", now);
}

// Rebuilding from the stored config also clears the log, the counters and the boot time.
void BoxModel::reset(Clock::time_point now) {
  *this = BoxModel(config_, now);
}

void BoxModel::settle(Clock::time_point now) {
  // A join completes once now reaches its deadline, and an update once its duration has passed.
  // The offered version then becomes installed, or the old one stays if none was offered.
  if (wifi_joining_ && now >= wifi_ready_at_) {
    wifi_connected_ = true;
    wifi_ssid_ = std::move(*wifi_joining_);
    wifi_joining_.reset();
    log("wifi: connected to " + wifi_ssid_, now);
  }
  if (update_started_ && now - *update_started_ >= config_.update_duration) {
    installed_version_ = offered_update_.value_or(installed_version_);
    offered_update_.reset();
    update_started_.reset();
    update_installed_ = true;
    log("update: version " + installed_version_ + " installed", now);
  }
}

nlohmann::ordered_json BoxModel::status(std::uint8_t tor_bootstrap, Clock::time_point now) {
  settle(now);
  // Protection needs setup done, no pause and a tier of at least 1, so tier 0 reports noise and
  // jitter off.
  const bool protecting = setup_done_ && !paused_ && tier_.value_or(0) >= 1;
  std::string_view led = "green";
  // Colour priority is paused (blue), then no Wi-Fi (red), then bootstrap below 100 (yellow), so
  // paused and offline still gives blue.
  if (paused_) {
    led = "blue";
  } else if (!wifi_connected_) {
    led = "red";
  } else if (tor_bootstrap < 100) {
    led = "yellow";
  }
  // ordered_json keeps the fields in the order written here.
  nlohmann::ordered_json out;
  out["tor_bootstrap"] = tor_bootstrap;
  out["wifi_connected"] = wifi_connected_;
  out["wifi_ssid"] = wifi_ssid_;
  out["bridges_count"] = bridges_count_;
  out["noise_active"] = protecting;
  out["jitter_active"] = protecting;
  out["led_color"] = led;
  out["uptime_seconds"] = uptime_seconds(now);
  out["setup_done"] = setup_done_;
  out["paused"] = paused_;
  out["local_ip"] = wifi_connected_ ? box_local_ip : "";
  out["pi_update_available"] = offered_update_.has_value();
  out["pi_update_version"] = offered_update_ ? json(*offered_update_) : json(nullptr);
  return out;
}

void BoxModel::join_wifi(std::string ssid, Clock::time_point now) {
  settle(now);
  log("wifi: joining " + ssid, now);
  // The box leaves the network it was on while it joins the new one.
  wifi_connected_ = false;
  wifi_ssid_.clear();
  wifi_joining_ = std::move(ssid);
  wifi_ready_at_ = now + config_.wifi_delay;
  // Settling again lets a zero wifi_delay connect within this same call.
  settle(now);
}

void BoxModel::set_bridges(std::string_view bridges, bool skip, Clock::time_point now) {
  bridges_skipped_ = skip;
  // skip forces 0 whatever text was sent.
  bridges_count_ = skip ? 0 : count_bridge_lines(bridges);
  log(skip ? std::string("bridges: skipped, direct connection to Tor")
           : "bridges: " + std::to_string(bridges_count_) + " configured",
      now);
}

void BoxModel::complete_setup(unsigned tier, bool with_account, Clock::time_point now) {
  setup_done_ = true;
  tier_ = tier;
  account_configured_ = with_account;
  log("setup: done, tier " + std::to_string(tier), now);
}

void BoxModel::set_paused(bool paused, Clock::time_point now) {
  paused_ = paused;
  log(paused ? "protection: paused" : "protection: resumed", now);
}

void BoxModel::new_identity(Clock::time_point now) {
  ++new_identities_;
  log("tor: new identity requested", now);
}

void BoxModel::factory_reset(Clock::time_point now) {
  // The update state, log, counters and installed version survive; only setup, network, bridges
  // and pause go back to their defaults.
  settle(now);
  setup_done_ = false;
  tier_.reset();
  account_configured_ = false;
  wifi_connected_ = false;
  wifi_ssid_.clear();
  wifi_joining_.reset();
  bridges_count_ = 0;
  bridges_skipped_ = false;
  paused_ = false;
  log("system: factory reset", now);
}

BoxModel::UpdateStart BoxModel::start_update(Clock::time_point now) {
  settle(now);
  // While an update installs, a second start is refused before the offer is looked at.
  if (update_started_) return UpdateStart::already_running;
  if (!offered_update_) return UpdateStart::nothing_offered;
  update_started_ = now;
  log("update: installing version " + *offered_update_, now);
  // With a zero update_duration this second settle installs at once.
  settle(now);
  return UpdateStart::started;
}

void BoxModel::reboot_started(Clock::time_point now) {
  settle(now);
  ++reboots_;
  log("system: rebooting", now);
}

void BoxModel::reboot_finished(Clock::time_point now) {
  settle(now);
  // Uptime and log stamps restart from zero, older log lines are kept, and the version logged is
  // the installed one, which an update may have changed.
  boot_time_ = now;
  paused_ = false;
  log("halvane-box " + installed_version_ + " starting", now);
  log("tor: bootstrapping", now);
}

json BoxModel::wifi_networks() const {
  json list = json::array();
  for (const auto& network : networks_in_range) {
    list.push_back(
        {{"ssid", network.ssid}, {"signal", network.signal}, {"security", network.security}});
  }
  return {{"networks", std::move(list)}};
}

json BoxModel::config(Clock::time_point now) {
  settle(now);
  return {{"version", installed_version_},
          {"hostname", "halvane"},
          {"setup_done", setup_done_},
          {"tier", tier_ ? json(*tier_) : json(nullptr)},
          {"account_configured", account_configured_},
          {"wifi_ssid", wifi_ssid_},
          {"bridges_count", bridges_count_},
          {"bridges_skipped", bridges_skipped_},
          {"paused", paused_}};
}

json BoxModel::logs() const {
  return json(log_lines_);
}

json BoxModel::update_check(Clock::time_point now) {
  settle(now);
  return {{"available", offered_update_.has_value()},
          {"current_version", installed_version_},
          {"version", offered_update_ ? json(*offered_update_) : json(nullptr)},
          {"changelog", offered_update_ ? config_.update_changelog : std::string()}};
}

json BoxModel::update_status(Clock::time_point now) {
  settle(now);
  if (update_started_) {
    // total is at least 1 to avoid dividing by zero. With a count of 10000 and 2500 ms elapsed,
    // progress is 25, and it stays at most 99 until settle marks the update installed.
    const auto total = std::max<std::int64_t>(1, config_.update_duration.count());
    const auto done =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *update_started_).count();
    return {{"state", "installing"},
            {"progress", std::clamp<std::int64_t>(done * 100 / total, 0, 99)},
            {"version", *offered_update_}};
  }
  if (update_installed_) {
    return {{"state", "installed"}, {"progress", 100}, {"version", installed_version_}};
  }
  return {{"state", "idle"}, {"progress", 0}, {"version", nullptr}};
}

json BoxModel::snapshot(Clock::time_point now) {
  // Uses last_bootstrap_sent_ for the bootstrap field and settles through status and
  // update_status.
  return {{"status", status(last_bootstrap_sent_, now)},
          {"tier", tier_ ? json(*tier_) : json(nullptr)},
          {"account_configured", account_configured_},
          {"bridges_skipped", bridges_skipped_},
          {"wifi_joining", wifi_joining_ ? json(*wifi_joining_) : json(nullptr)},
          {"new_identities", new_identities_},
          {"reboots", reboots_},
          {"update", update_status(now)}};
}

void BoxModel::log(std::string_view line, Clock::time_point now) {
  // The look of a kernel log: seconds since boot with milliseconds, then the message.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - boot_time_).count();
  // 83456 ms after boot gives the stamp "[    83.456] ", with the seconds padded to six places.
  std::array<char, 32> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "[%6lld.%03lld] ",
                static_cast<long long>(millis / 1000), static_cast<long long>(millis % 1000));
  if (log_lines_.size() == log_capacity) log_lines_.pop_front();
  log_lines_.push_back(std::string(stamp.data()) + std::string(line));
}

std::uint64_t BoxModel::uptime_seconds(Clock::time_point now) const {
  // Clamped to 0 should now come before boot_time_.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(now - boot_time_).count()));
}

}  // namespace halvane::box_sim
