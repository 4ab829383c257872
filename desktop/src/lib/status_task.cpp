// The status task as the program starts it: the detector, with the pages and the tray icon of
// the running application behind the detector's two sinks, and the kill switch lane's switch-off
// at start.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "commands/kill_switch_lane.hpp"
#include "detector/detector.hpp"
#include "killswitch/killswitch.hpp"
#include "lib/setup_hook.hpp"
#include "runtime/runtime.hpp"
#include "tray/tray.hpp"

namespace halvane_app::lib {

namespace {

namespace shell = halvane::shell;

// Weak: the task outlives the event loop (it ends with the run time), and must not keep the
// application alive; once it is gone, events and tray changes go nowhere.
class AppEvents : public detector::EventSink {
 public:
  explicit AppEvents(shell::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    auto app = app_.lock();
    if (!app) return;
    auto emitted = app->emit(event, payload.dump());
    (void)emitted;
  }

 private:
  shell::AppHandle app_;
};

class AppTray : public detector::TraySink {
 public:
  explicit AppTray(shell::AppHandle app) : app_(std::move(app)) {}
  void update_tray(tray::TrayState state) override {
    if (auto app = app_.lock()) tray::update_tray(*app, state);
  }

 private:
  shell::AppHandle app_;
};

}  // namespace

void start_status_task(shell::App& app, std::shared_ptr<halvane::net::HttpClient> client,
                       state::DetectorStateHandle state) {
  auto managed = app.managed();
  auto handle = managed ? managed->get<shell::AppHandle>() : nullptr;
  if (!handle) return;  // not the shell's application: nothing to report to
  detector::AppHandle sinks{std::make_shared<AppEvents>(*handle),
                            std::make_shared<AppTray>(*handle)};
  // Through the lane, ahead of the page's kill switch calls. Weak: the lane ends with the
  // application, the task with the run time. An application without a lane takes no kill switch
  // calls that could come first.
  std::function<void()> switch_off = [] {
    auto off = killswitch::disable();
    (void)off;  // logged by the kill switch
  };
  if (auto managed_lane = managed->get<commands::KillSwitchLane>()) {
    switch_off = [lane = std::weak_ptr(managed_lane)] {
      if (auto running = lane.lock()) running->switch_off_at_start();
    };
  }
  auto settings = detector::DetectorSettings::program(std::move(switch_off));
  // Runs for the rest of the process; nothing waits for it.
  halvane::runtime::spawn(halvane::runtime::executor(),
                          detector::detector_task(std::move(sinks), std::move(client),
                                                  std::move(state), std::move(settings)),
                          "status detector");
}

}  // namespace halvane_app::lib
