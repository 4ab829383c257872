#include "tray/tray.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "api/api_client.hpp"
#include "commands/events.hpp"
#include "commands/kill_switch_lane.hpp"
#include "killswitch/killswitch.hpp"
#include "runtime/runtime.hpp"
#include "tray/tray_pictures.hpp"

namespace halvane_app::tray {

namespace {

namespace shell = halvane::shell;

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kNewIdentityPath = "/api/tor/new-identity";
constexpr std::string_view kRebootPath = "/api/reboot";

std::vector<shell::TrayMenuEntry> menu_entries() {
  std::vector<shell::TrayMenuEntry> entries;
  for (const MenuEntry& entry : kMenuEntries) {
    if (entry.is_separator()) {
      entries.emplace_back(shell::TrayMenuSeparator{});
    } else {
      entries.emplace_back(shell::TrayMenuItem{std::string(entry.id), std::string(entry.label)});
    }
  }
  return entries;
}

// One box action from the tray: its answer, or its failure, goes nowhere. The POST itself logs the
// answer it gets.
halvane::runtime::Task<void> send_box_action(api::ApiClient client, std::string path) {
  auto ignored = co_await client.post(path, nlohmann::json::object());
  (void)ignored;
}

void start_box_action(shell::App& app, std::string_view path) {
  auto managed = app.managed();
  auto client = managed ? managed->get<api::ApiClient>() : nullptr;
  if (!client) return;
  // A copy of its own: the same shared HTTP client, a copy of the base address.
  halvane::runtime::spawn(halvane::runtime::executor(), send_box_action(*client, std::string(path)),
                          "tray " + std::string(path));
}

// Shows and focuses the main window; false when there is none.
bool show_main_window(shell::App& app) {
  auto window = app.window(kMainWindow);
  if (!window) return false;
  auto shown = window->show();
  auto focused = window->set_focus();
  (void)shown;
  (void)focused;
  return true;
}

// "Quitter" is the last word on the kill switch: the lane runs none of the page's kill switch
// calls from now on, and the switch-off comes after the one it was running. An application
// without the lane has no such calls to stop.
void switch_off_for_good(shell::App& app) {
  auto managed = app.managed();
  auto lane = managed ? managed->get<commands::KillSwitchLane>() : nullptr;
  if (lane) {
    lane->close_and_switch_off();
  } else {
    auto off = killswitch::disable();
    (void)off;  // the program ends whatever it did; the kill switch logs a failure
  }
}

}  // namespace

halvane::Result<void, CreateTrayError> create_tray(shell::App& app) {
  auto picture = shell::decode_png(tray_picture(TrayState::kDisconnected));
  if (!picture) {
    return halvane::fail(
        CreateTrayError{CreateTrayError::Kind::picture,
                        std::string(kGrayIconFailedMessage) + ": " + std::move(picture).error()});
  }
  auto made =
      shell::create_tray_icon(app, shell::TrayIconOptions{std::string(kTrayId), std::move(*picture),
                                                          std::string(kInitialTooltip),
                                                          menu_entries(), on_tray_menu_event});
  if (!made) {
    return halvane::fail(CreateTrayError{CreateTrayError::Kind::shell, std::move(made).error()});
  }
  return {};
}

void update_tray(shell::App& app, TrayState state) {
  auto icon = shell::tray_icon(app, kTrayId);
  if (!icon) return;
  if (auto picture = shell::decode_png(tray_picture(state))) {
    auto set = icon->set_picture(picture->view());
    (void)set;
  }
  auto set = icon->set_tooltip(tray_tooltip(state));
  (void)set;
}

void on_tray_menu_event(shell::App& app, const shell::TrayMenuEvent& event) {
  if (event.id == kNewIdentityItem) {
    start_box_action(app, kNewIdentityPath);
  } else if (event.id == kRebootItem) {
    start_box_action(app, kRebootPath);
  } else if (event.id == kShowItem) {
    show_main_window(app);
  } else if (event.id == kSettingsItem) {
    if (show_main_window(app)) {
      auto emitted = app.emit(commands::events::kNavigateSettings, commands::events::kNoPayload);
      (void)emitted;
    }
  } else if (event.id == kQuitItem) {
    switch_off_for_good(app);
    app.exit(0);
  }
}

}  // namespace halvane_app::tray
