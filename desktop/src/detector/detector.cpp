#include "detector/detector.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "box_status/box_status.hpp"
#include "commands/events.hpp"
#include "detector/stream_reader.hpp"
#include "logging/logging.hpp"
#include "logging/throttle.hpp"
#include "net/status.hpp"
#include "text/escape.hpp"

namespace halvane_app::detector {
namespace {

using box_status::BoxStatus;
using commands::events::kBoxConnected;
using commands::events::kBoxDisconnected;
using commands::events::kStatusUpdated;
using commands::events::kTorBootstrapComplete;
using halvane::runtime::Task;
using tray::TrayState;

std::shared_ptr<spdlog::logger> log() {
  return logging::logger(kLogTarget);
}

// A count of malformed statuses not written (logging/throttle.hpp), when there is one.
void write_count(const std::optional<std::string>& count) {
  if (count) log()->warn("{}", *count);
}

// A paused box is never shown as protected, however far Tor has come: its traffic bypasses Tor.
TrayState tray_state_for(const BoxStatus& status) {
  if (status.paused) return TrayState::kPaused;
  return status.tor_bootstrap >= kBootstrapComplete ? TrayState::kProtected : TrayState::kStarting;
}

// The status as the pages receive it: the record's 13 keys in declaration order, the same
// value that write_box_status writes.
nlohmann::ordered_json status_payload(const BoxStatus& status) {
  nlohmann::ordered_json payload;
  payload["tor_bootstrap"] = status.tor_bootstrap;
  payload["wifi_connected"] = status.wifi_connected;
  payload["wifi_ssid"] = status.wifi_ssid;
  payload["bridges_count"] = status.bridges_count;
  payload["noise_active"] = status.noise_active;
  payload["jitter_active"] = status.jitter_active;
  payload["led_color"] = status.led_color;
  payload["uptime_seconds"] = status.uptime_seconds;
  payload["setup_done"] = status.setup_done;
  payload["paused"] = status.paused;
  payload["local_ip"] = status.local_ip;
  payload["pi_update_available"] = status.pi_update_available;
  if (status.pi_update_version) {
    payload["pi_update_version"] = *status.pi_update_version;
  } else {
    payload["pi_update_version"] = nullptr;
  }
  return payload;
}

halvane::net::Request stream_request(const DetectorSettings& settings) {
  halvane::net::Request request;
  request.method = halvane::net::Method::get;
  request.url = settings.stream_url;
  request.headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  request.timeout = std::nullopt;  // a stream may stay silent for as long as the box likes
  request.head_timeout = settings.head_timeout;
  request.keep_alive = settings.keep_alive;
  return request;
}

// Step 5: the stream answered 2xx. The write lock is held while the flag is set, the pages are
// told and the tray is updated, so that no status query sees the flag ahead of the tray.
Task<void> mark_connected(const AppHandle& app, const state::DetectorStateHandle& state) {
  auto writing = state->write();
  auto edit = co_await std::move(writing);
  if (!edit->connected) {
    edit->connected = true;
    app.events->emit(kBoxConnected, nullptr);
  }
  app.tray->update_tray(edit->last_status ? tray_state_for(*edit->last_status)
                                          : TrayState::kStarting);
}

// One complete "status" event. The tray is updated before the lock is taken and the pages are
// told after it is released, so that neither ever waits for the other. A box may send malformed
// statuses as fast as it can, each one different: the log takes the first of each second whole
// and a count of the others.
Task<void> dispatch_status(const AppHandle& app, const state::DetectorStateHandle& state,
                           std::string_view data, std::uint8_t& last_bootstrap,
                           logging::RecordThrottle& failures) {
  auto parsed = box_status::read_box_status(data);
  if (!parsed) {
    const auto verdict = failures.pass();
    write_count(verdict.count);
    if (verdict.write) {
      log()->warn("Failed to parse SSE status: {} | data: {}",
                  halvane::text::loggable(parsed.error()), halvane::text::loggable(data));
    }
    co_return;
  }
  write_count(failures.at_break());
  const BoxStatus& status = *parsed;
  if (last_bootstrap < kBootstrapComplete && status.tor_bootstrap >= kBootstrapComplete) {
    app.events->emit(kTorBootstrapComplete, nullptr);
  }
  last_bootstrap = status.tor_bootstrap;
  app.tray->update_tray(tray_state_for(status));
  {
    auto writing = state->write();
    auto edit = co_await std::move(writing);
    edit->last_status = status;
  }
  const nlohmann::ordered_json payload = status_payload(status);
  app.events->emit(kStatusUpdated, payload);
}

// Reads the answer's body until it fails or ends, dispatching every status on the way.
Task<void> read_stream(const AppHandle& app, const state::DetectorStateHandle& state,
                       halvane::net::Response& response, std::uint8_t& last_bootstrap) {
  StreamReader reader;
  logging::RecordThrottle failures("malformed status", "malformed statuses");
  // What was counted is said before the record of the stream's end.
  const auto write_counts = [&] {
    write_count(failures.flush());
    reader.flush_warnings();
  };
  for (;;) {
    auto reading = response.read_chunk();
    auto chunk = co_await std::move(reading);
    if (!chunk) {
      write_counts();
      log()->warn("SSE stream error: {}", chunk.error().message());
      co_return;
    }
    if (!*chunk) {
      write_counts();
      log()->info("SSE stream ended (EOF)");
      co_return;
    }
    for (const std::string_view data : reader.feed(**chunk)) {
      auto dispatching = dispatch_status(app, state, data, last_bootstrap, failures);
      co_await std::move(dispatching);
    }
  }
}

}  // namespace

DetectorSettings DetectorSettings::program(std::function<void()> switch_kill_switch_off) {
  DetectorSettings settings;
  settings.switch_kill_switch_off = std::move(switch_kill_switch_off);
  return settings;
}

Task<void> detector_task(AppHandle app, std::shared_ptr<halvane::net::HttpClient> client,
                         state::DetectorStateHandle state, DetectorSettings settings) {
  // Clears rules and the lock file that an earlier run may have left behind.
  if (settings.switch_kill_switch_off) settings.switch_kill_switch_off();
  auto following = follow_status_stream(std::move(app), std::move(client), std::move(state),
                                        std::move(settings));
  co_await std::move(following);
}

Task<void> follow_status_stream(AppHandle app, std::shared_ptr<halvane::net::HttpClient> client,
                                state::DetectorStateHandle state, DetectorSettings settings) {
  std::uint64_t delay = 1;
  std::uint8_t last_bootstrap = 0;
  for (;;) {
    log()->info("Connecting to SSE: {}", settings.stream_url);
    {
      auto sending = client->send(stream_request(settings));
      auto response = co_await std::move(sending);
      if (!response) {
        log()->debug("SSE connection failed: {}", response.error().message());
      } else if (const unsigned status = response->status(); status < 200 || status > 299) {
        // The body is not read: the connection closes with the response.
        log()->warn("SSE connection returned status: {}", halvane::net::status_text(status));
      } else {
        log()->info("SSE connected");
        delay = 1;
        auto connecting = mark_connected(app, state);
        co_await std::move(connecting);
        auto reading = read_stream(app, state, *response, last_bootstrap);
        co_await std::move(reading);
        auto disconnecting = mark_disconnected(app, state, last_bootstrap);
        co_await std::move(disconnecting);
      }
    }  // the reader's state and the connection are gone before the pause
    auto pausing = backoff(delay, settings.pause_unit);
    delay = co_await std::move(pausing);
  }
}

Task<void> mark_disconnected(const AppHandle& app, const state::DetectorStateHandle& state,
                             std::uint8_t& last_bootstrap) {
  {
    auto writing = state->write();
    auto edit = co_await std::move(writing);
    if (!edit->connected) co_return;
    edit->connected = false;
    edit->last_status.reset();
    last_bootstrap = 0;
  }
  app.events->emit(kBoxDisconnected, nullptr);
  app.tray->update_tray(TrayState::kDisconnected);
}

Task<std::uint64_t> backoff(std::uint64_t delay, std::chrono::steady_clock::duration pause_unit) {
  log()->info("Retrying SSE connection in {}s", delay);
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, pause_unit * static_cast<std::int64_t>(delay));
  auto waiting = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(waiting);
  co_return next_delay(delay);
}

}  // namespace halvane_app::detector
