// The program's tray icon through the shell's tray: its menu's five actions against the box
// simulator and a page, and update_tray from a worker thread while the loop runs. The test goes
// without the network-administration right, so that "quit"'s switch-off asks nothing of the
// machine's own firewall (the end-to-end tests show it in a private network namespace).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/thread_rights.hpp"
#include "api/api_client.hpp"
#include "box_sim.hpp"
#include "fake_programs.hpp"
#include "fakes.hpp"
#include "gui_environment.hpp"
#include "logging/logging.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "tray/tray.hpp"
#include "tray/tray_pictures.hpp"

namespace {

namespace fs = std::filesystem;
namespace tray = halvane_app::tray;
using halvane::Result;
using halvane::shell::App;
using halvane::shell::AppContext;
using halvane::shell::Application;
using halvane::testing::BoxSim;
using halvane::testing::eventually_true;
using TrayMenuTest = halvane::testing::GuiTest;

// The page tells the program when it listens, and when "navigate-settings" reaches it.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="app.js"></script></head><body>Halvane</body></html>)";
constexpr const char* kScript = R"(
window.shell.listen("navigate-settings", (payload) =>
  window.shell.invoke("navigated", { payload: payload === null ? "null" : JSON.stringify(payload) }))
  .then(() => window.shell.invoke("listening", {}));
)";

AppContext context_with_window(bool with_window) {
  return halvane::shell::testing::small_test_context(
      with_window, {"event:listen", "event:unlisten"},
      {{"/index.html", {"text/html", kPage}}, {"/app.js", {"text/javascript", kScript}}});
}

// Every toplevel window hidden, from the main thread, as closing it to the tray would leave it.
void hide_windows(App& app) {
  auto hidden = app.run_on_main_and_wait([] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      gtk_widget_hide(GTK_WIDGET(item->data));
    }
    g_list_free(windows);
  });
  ASSERT_TRUE(hidden);
}

bool main_window_visible(App& app) {
  auto window = app.window("main");
  auto state =
      window ? window->state() : Result<halvane::shell::WindowState>(halvane::fail("none"));
  return state && state->visible;
}

TEST_F(TrayMenuTest, EachMenuItemDoesItsOneThing) {
  const auto& home = halvane::testing::GuiEnvironment::get().home();
  // Taken before any thread starts, so that none of the program's holds it either.
  const halvane::testing::WithoutNetworkAdminRight without_right;
  // The switch was on: its lock file is there.
  const fs::path lock = home / "config" / "halvane" / "kill-switch.lock";
  fs::create_directories(lock.parent_path());
  halvane::testing::write_bytes(lock, "active");
  halvane_app::logging::RecordCapture records;

  BoxSim sim(HALVANE_BOX_SIM_PATH, home / "requests.log");
  auto client = halvane::net::HttpClient::build({});
  ASSERT_TRUE(client) << client.error();

  std::mutex mutex;
  std::vector<std::string> page_saw;
  std::atomic<bool> listening{false};
  std::thread worker;

  Application application;
  application
      .manage(std::make_shared<halvane_app::api::ApiClient>(
          halvane_app::api::ApiClient{sim.base_url(), *client}))
      .command_handler([&](halvane::command::CommandCall& call) {
        if (call.name == "listening") {
          listening = true;
        } else if (call.name == "navigated") {
          std::lock_guard hold(mutex);
          page_saw.push_back(std::get<nlohmann::json>(call.arguments).value("payload", ""));
        } else {
          return false;
        }
        call.responder.resolve("null");
        return true;
      })
      .setup([&](App& app) -> Result<void> {
        if (auto made = tray::create_tray(app); !made) return halvane::fail(made.error().text);
        worker = std::thread([&app, &sim, &listening, &mutex, &page_saw] {
          // A failed check below must not leave the loop running; "quit" ends it otherwise.
          struct EndLoop {
            App& app;
            bool quit = false;
            ~EndLoop() {
              if (!quit) app.exit(1);
            }
          } end_loop{app};
          auto icon = halvane::shell::tray_icon(app, "main");
          ASSERT_NE(icon, nullptr);
          ASSERT_TRUE(eventually_true([&] { return listening.load(); }));

          // The two box actions: no confirmation, the body {}, nothing else. Each runs as a task
          // of its own, so their order isn't fixed; a reboot refuses connections for a while, so
          // the new identity must have reached the box before the reboot is chosen.
          EXPECT_TRUE(icon->choose("new_identity"));
          EXPECT_TRUE(eventually_true([&] { return sim.requests().size() >= 1; }));
          EXPECT_TRUE(icon->choose("reboot"));
          EXPECT_TRUE(eventually_true([&] { return sim.requests().size() >= 2; }));
          EXPECT_EQ(sim.requests(), (std::vector<std::string>{"POST /api/tor/new-identity {}",
                                                              "POST /api/reboot {}"}));

          // "settings" brings a hidden window back and tells its page; "show" only shows it.
          hide_windows(app);
          EXPECT_FALSE(main_window_visible(app));
          EXPECT_TRUE(icon->choose("settings"));
          EXPECT_TRUE(eventually_true([&] {
            std::lock_guard hold(mutex);
            return !page_saw.empty();
          }));
          EXPECT_TRUE(main_window_visible(app));
          hide_windows(app);
          EXPECT_TRUE(icon->choose("show"));
          EXPECT_TRUE(eventually_true([&] { return main_window_visible(app); }));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          {
            std::lock_guard hold(mutex);
            EXPECT_EQ(page_saw, std::vector<std::string>{"null"});
          }

          // An id of no item does nothing; "quit" ends the program with code 0.
          auto ignored = app.run_on_main_and_wait(
              [&app] { tray::on_tray_menu_event(app, halvane::shell::TrayMenuEvent{"nothing"}); });
          EXPECT_TRUE(ignored);
          end_loop.quit = true;
          EXPECT_TRUE(icon->choose("quit"));
        });
        return {};
      });

  auto code = application.run(context_with_window(true));
  worker.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  // "quit" switched the kill switch off, which without the right could not lift its rules: the
  // lock file stays, and the log says why.
  const std::vector<halvane_app::logging::Record> expected = {
      {halvane_app::logging::Level::warn, "halvane_app::killswitch",
       "Kill switch rules could not be removed: cache initialization failed: Operation not "
       "permitted: the lock file stays and the switch reads on"}};
  auto said = records.records();
  std::erase_if(said,
                [](const auto& record) { return record.target != "halvane_app::killswitch"; });
  EXPECT_EQ(said, expected);
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(TrayMenuTest, UpdateTrayFromAWorkerChangesPictureAndTooltip) {
  auto expected = [](tray::TrayState state) {
    return halvane::shell::decode_png(tray::tray_picture(state)).value();
  };
  std::thread worker;
  Application application;
  application.setup([&](App& app) -> Result<void> {
    if (auto made = tray::create_tray(app); !made) return halvane::fail(made.error().text);
    worker = std::thread([&app, &expected] {
      struct EndLoop {
        App& app;
        ~EndLoop() { app.exit(1); }
      } end_loop{app};
      auto icon = halvane::shell::tray_icon(app, "main");
      ASSERT_NE(icon, nullptr);
      auto initial = icon->state();
      ASSERT_TRUE(initial);
      EXPECT_EQ(initial->tooltip, "Halvane Desktop");
      EXPECT_EQ(initial->picture, expected(tray::TrayState::kDisconnected));
      ASSERT_EQ(initial->menu.size(), tray::kMenuEntries.size());
      for (std::size_t i = 0; i < tray::kMenuEntries.size(); ++i) {
        const auto& entry = tray::kMenuEntries[i];
        if (entry.is_separator()) {
          EXPECT_TRUE(std::holds_alternative<halvane::shell::TrayMenuSeparator>(initial->menu[i]));
        } else {
          EXPECT_EQ(
              std::get<halvane::shell::TrayMenuItem>(initial->menu[i]),
              (halvane::shell::TrayMenuItem{std::string(entry.id), std::string(entry.label)}));
        }
      }

      for (auto state : {tray::TrayState::kStarting, tray::TrayState::kStarting,
                         tray::TrayState::kProtected, tray::TrayState::kDisconnected}) {
        tray::update_tray(app, state);
        auto now = icon->state();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->tooltip, tray::tray_tooltip(state));
        EXPECT_EQ(now->picture, expected(state));
      }
      app.exit(0);
    });
    return {};
  });
  auto code = application.run(context_with_window(false));
  worker.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
